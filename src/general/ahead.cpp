#include "general/ahead.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

#include "host/failure.h"

namespace kelto {
namespace withsplit {

int Side::ngroups() const {
  return cluster ? cluster->ngroups : static_cast<int>(foreseen->members.size());
}
const std::vector<int>& Side::members() const {
  return cluster ? cluster->members : foreseen->members;
}
const MemberLines& Side::lines() const {
  return cluster ? cluster->lines : foreseen->lines;
}
int Side::nbind() const { return cluster ? cluster->nbind : foreseen->nbind; }
double Side::beta() const { return cluster ? cluster->beta : foreseen->beta; }
double Side::slope() const { return cluster ? cluster->slope : foreseen->slope; }
double Side::lambda() const { return cluster ? cluster->lambda : foreseen->lambda; }

namespace {

// Whether `side` is the cluster `g`: the same record, or the forecast the
// path made as g.
bool sideIs(const Side& side, const Group* g) {
  return side.cluster ? side.cluster == g
                      : side.foreseen && side.foreseen->made == g;
}

// Whether the path may still make a cluster of `side`.
bool live(const Side& side) {
  if (side.cluster) return side.cluster->parent == nullptr;
  const Forecast& f = *side.foreseen;
  if (f.dropped) return false;
  return f.made ? f.made->parent == nullptr : true;
}

// The cluster a side stands for, once the path has made it.
const Group* madeOf(const Side& side) {
  return side.cluster ? side.cluster : side.foreseen->made;
}

bool sameSides(const Forecast& f, const Side& lower, const Side& upper) {
  auto same = [](const Side& a, const Side& b) {
    const Group* g = madeOf(a);
    return g ? g == madeOf(b) : a.foreseen == b.foreseen;
  };
  return !f.part && same(f.lower, lower) && same(f.upper, upper);
}

// The check a cluster gets at its own level.
CheckedCluster checkedAt(const std::vector<int>& members,
                         const MemberLines& lines, double beta, double slope,
                         double lambda) {
  CheckedCluster c;
  c.members = &members;
  c.lines = &lines;
  c.beta = beta + (lambda - lambda) * slope;
  c.slope = slope;
  c.lambda = lambda;
  return c;
}

// A check's failure is its outcome, raised only if the path makes the
// cluster. On the caller anything else (the interrupt key's unwinding above
// all) goes on at once; on a helper everything is kept for the caller.
void runCheck(Forecast& f, LevelChecker& checker, bool onCaller) {
  auto run = [&] {
    f.outcome = checker.check(
        checkedAt(f.members, f.lines, f.beta, f.slope, f.lambda));
  };
  if (onCaller) {
    try {
      run();
    } catch (const Failure&) {
      f.failure = std::current_exception();
    }
    return;
  }
  try {
    run();
  } catch (...) {
    f.failure = std::current_exception();
  }
}

// Once a forecast is made or dropped, later forecasts still refer to it, but
// only through `made` and `dropped`: its copies of the members and their
// lines, and the forecasts it was foreseen from, are let go, so that chains
// of forecasts do not keep every cluster they ever foresaw. Not while a
// helper is checking it.
void release(Forecast& f) {
  f.members = std::vector<int>();
  f.lines = MemberLines();
  f.lower = Side();
  f.upper = Side();
}

}  // namespace

// A helper's flows may grow to K x K doubles: the helpers together take no
// more than the caller's may, or 128 MiB where that is less, so that the
// threads add at most 8 bytes per ordered pair at large K.
int ChecksAhead::helpersFor(int threads, int K) {
  const double flow = 8.0 * K * K;
  const double room = std::max(128.0 * 1024.0 * 1024.0, flow);
  const double most = std::floor(room / std::max(flow, 1.0));
  return static_cast<int>(std::max(1.0, std::min<double>(threads - 1, most)));
}

ChecksAhead::ChecksAhead(int helpers, int most, int smallest, int largest,
                         const MainGraph& graph,
                         const std::vector<int>& leafSizes,
                         const std::vector<double>& means, double tolerance)
    : most_(most), smallest_(smallest), team_(helpers) {
  for (int i = 0; i < team_.size(); ++i)
    checkers_.push_back(std::make_unique<LevelChecker>(
        graph, leafSizes, means, tolerance, false, largest));
}

void ChecksAhead::start(const std::shared_ptr<Forecast>& f) {
  f->started = true;
  team_.post([this, f](int helper) {
    int waiting = Forecast::Waiting;
    if (!f->state.compare_exchange_strong(waiting, Forecast::Running)) return;
    runCheck(*f, *checkers_[static_cast<std::size_t>(helper)], false);
    f->state.store(Forecast::Done, std::memory_order_release);
  });
}

std::shared_ptr<Forecast> ChecksAhead::fusion(const Side& lower,
                                              const Side& upper, double level,
                                              const MainGraph& graph, bool soon) {
  auto worthIt = [&](const Forecast& f) {
    const int c = static_cast<int>(f.members.size());
    return !soon && !f.started && c >= smallest_;
  };
  for (const std::shared_ptr<Forecast>& f : forecasts_) {
    if (sameSides(*f, lower, upper) && f->lambda == level) {
      if (worthIt(*f)) start(f);
      return f;
    }
  }
  if (!room()) return nullptr;
  auto f = std::make_shared<Forecast>();
  f->lower = lower;
  f->upper = upper;
  const std::vector<int>& a = lower.members();
  const std::vector<int>& b = upper.members();
  std::merge(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(f->members));
  fusedLines(graph, a, lower.lines(), b, upper.lines(), f->lines);
  f->nbind = lower.nbind() + upper.nbind();
  f->lambda = level;
  f->beta = (level - lower.lambda()) * lower.slope() + lower.beta();
  f->slope = fusedSlope(lower.nbind(), lower.slope(), upper.nbind(), upper.slope());
  forecasts_.push_back(f);
  if (worthIt(*f)) start(f);
  return f;
}

void ChecksAhead::part(const Group& P) {
  if (!room() || P.ngroups < smallest_) return;
  auto f = std::make_shared<Forecast>();
  f->part = &P;
  f->members = P.members;
  f->lines = P.lines;
  f->nbind = P.nbind;
  f->beta = P.beta;
  f->slope = P.slope;
  f->lambda = P.lambda;
  forecasts_.push_back(f);
  start(f);
}

bool ChecksAhead::take(const Group& Q, double level, LevelChecker& here,
                       LevelOutcome& out) {
  auto it = std::find_if(forecasts_.begin(), forecasts_.end(),
                         [&](const std::shared_ptr<Forecast>& f) {
    const bool made = f->part ? f->part == &Q
                              : sideIs(f->lower, Q.lower) &&
                                    sideIs(f->upper, Q.upper);
    return made && f->lambda == level && f->lambda == Q.lambda && f->beta == Q.beta &&
           f->slope == Q.slope && f->members.size() == Q.members.size();
  });
  if (it == forecasts_.end()) return false;
  std::shared_ptr<Forecast> f = *it;
  forecasts_.erase(it);
  f->made = &Q;
  int waiting = Forecast::Waiting;
  if (f->state.compare_exchange_strong(waiting, Forecast::Running)) {
    runCheck(*f, here, true);
  } else {
    // Running on a helper: meanwhile the caller takes on the checks no
    // helper has begun, the next one foreseen first.
    while (f->state.load(std::memory_order_acquire) != Forecast::Done) {
      if (!runWaiting(here)) yieldThread();
    }
  }
  release(*f);
  if (f->failure) std::rethrow_exception(f->failure);
  out = std::move(f->outcome);
  return true;
}

bool ChecksAhead::runWaiting(LevelChecker& here) {
  for (const std::shared_ptr<Forecast>& f : forecasts_) {
    if (!f->started) continue;
    int waiting = Forecast::Waiting;
    if (f->state.compare_exchange_strong(waiting, Forecast::Running)) {
      runCheck(*f, here, true);
      f->state.store(Forecast::Done, std::memory_order_release);
      return true;
    }
  }
  return false;
}

void ChecksAhead::prune() {
  std::vector<std::shared_ptr<Forecast>> kept;
  for (const std::shared_ptr<Forecast>& f : forecasts_) {
    const bool possible = f->part ? f->part->parent == nullptr
                                  : live(f->lower) && live(f->upper);
    if (possible) {
      kept.push_back(f);
      continue;
    }
    f->dropped = true;
    int waiting = Forecast::Waiting;
    f->state.compare_exchange_strong(waiting, Forecast::Done);
    if (f->state.load(std::memory_order_acquire) == Forecast::Done) release(*f);
  }
  forecasts_.swap(kept);
}

}  // namespace withsplit
}  // namespace kelto
