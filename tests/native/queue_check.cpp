// Standalone checks of the no-split event queue against a plain reference:
// a vector scanned for the smallest (level, insertion number). Levels include
// both zeros, negatives, the smallest subnormal, +inf and many exact ties,
// and each one must come back with its bits intact.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "nosplit/event_queue.h"

using kelto::nosplit::EventQueue;

namespace {

struct Pending {
  bool live = false;
  double level = 0;
  std::uint64_t order = 0;
};

std::uint64_t bitsOf(double x) {
  std::uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

int failures = 0;

void check(bool ok, const char* what, int step) {
  if (!ok && failures++ < 10) std::printf("FAIL at step %d: %s\n", step, what);
}

// Random assign/drop/take sequences on `positions` positions, compared
// with the reference after every change.
void run(unsigned seed, int positions) {
  std::mt19937 rng(seed);
  const double special[] = {0.0, -0.0, -1e-300, 5e-324, 1.0, 2.0,
                            std::numeric_limits<double>::infinity()};
  EventQueue queue(positions);
  std::vector<Pending> ref(positions);
  std::uint64_t inserted = 0;
  for (int step = 0; step < 20000; ++step) {
    int changed[3] = {-1, -1, -1};
    for (int c = 0; c < 3; ++c) {
      int p = static_cast<int>(rng() % positions);
      changed[c] = p;
      if (rng() % 4 == 0) {
        queue.drop(p);
        ref[p].live = false;
      } else {
        double level = rng() % 3 == 0 ? special[rng() % 7]
                                      : double(rng() % 50) / 8.0;
        queue.assign(p, level);
        ref[p] = Pending{true, level, inserted++};
      }
    }
    if (step == 0) queue.build(); else queue.refresh(changed[0], changed[1], changed[2]);
    int best = -1;
    for (int p = 0; p < positions; ++p) {
      if (!ref[p].live) continue;
      if (best < 0 || ref[p].level < ref[best].level ||
          (ref[p].level == ref[best].level && ref[p].order < ref[best].order))
        best = p;
    }
    check(queue.empty() == (best < 0), "empty", step);
    if (best < 0) continue;
    check(queue.topPosition() == best, "first position", step);
    check(bitsOf(queue.topLevel()) == bitsOf(ref[best].level), "level bits", step);
  }
}

}  // namespace

int main() {
  for (unsigned seed = 1; seed <= 20; ++seed) run(seed, 1 + int(seed * 7 % 61));
  std::printf("queue checks: %s\n", failures == 0 ? "all passed" : "FAILED");
  return failures == 0 ? 0 : 1;
}
