#include "nosplit/tree.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "host/host.h"
#include "nosplit/event_queue.h"
#include "path/line.h"

namespace kelto {
namespace nosplit {

namespace {

// Whether the pair of the new cluster n and its neighbour m, whose lines meet
// at `level`, still fuses although `level` may lie below n's own level. The
// level's formula rounds in its every step, so a pair meeting exactly at
// n's level (three clusters meeting in one point) can come out a few units
// below it; the allowance covers that rounding and no more. Such a pair then
// fuses at n's level, never below it: a cluster cannot form before the
// clusters it is made of.
bool fusesLater(const Group& n, const Group& m, double level) {
  if (level >= n.lambda) return true;  // the usual case; spares a division
  double magnitude = std::fabs(m.beta) + std::fabs(n.beta) +
                     std::fabs(m.lambda * m.slope) +
                     std::fabs(n.lambda * n.slope) +
                     std::fabs(level) * (std::fabs(m.slope) + std::fabs(n.slope));
  double allowance = 8 * DBL_EPSILON * magnitude / std::fabs(n.slope - m.slope);
  if (!std::isfinite(allowance) || allowance < 1e-16) allowance = 1e-16;
  return n.lambda - level <= allowance;
}

// One entry of the cluster list. It keeps a copy of the values of its
// cluster's node that the fusion loop reads, so the loop touches one place
// per neighbour and only ever appends to the pool.
struct Slot {
  double beta;
  double lambda;
  double slope;
  int nbind;    // observations in the cluster
  int ngroups;
  int idown;
  int node;  // index of the cluster's node in the pool
  int prev;
  int next;
};

// The clusters in increasing order of their groups, as a doubly linked list
// over positions.
struct ClusterList {
  explicit ClusterList(int K) { slots.reserve(K); }
  void remove(int p) {
    Slot& s = slots[p];
    if (s.prev >= 0) slots[s.prev].next = s.next; else head = s.next;
    if (s.next >= 0) slots[s.next].prev = s.prev;
  }
  // Moves the clusters to positions 0..n-1 in list order, carrying their
  // events along, so that neighbours sit side by side in memory again.
  void compact(EventQueue& queue) {
    int to = 0;
    for (int from = head; from >= 0; ++to) {
      const int next = slots[from].next;
      slots[to] = slots[from];
      slots[to].prev = to - 1;
      slots[to].next = next >= 0 ? to + 1 : -1;
      queue.move(from, to);
      from = next;
    }
    head = 0;
    slots.resize(to);
    queue.shrink(to);
  }
  std::vector<Slot, LargePageAllocator<Slot>> slots;
  int head = 0;
};

// Only the three values of the meeting level enter; getlambda reads the same.
Group lineOf(const Slot& s) { return Group(s.beta, s.lambda, s.slope, 0); }

// Appends the fusion of a and b (a the lower) to the pool and puts it into
// b's slot.
void fuse(FusionTree& tree, const Slot& a, Slot& b, double lambda,
          double beta) {
  double slope = (a.nbind * a.slope + b.nbind * b.slope) /
                 double(a.nbind + b.nbind);
  Group g(beta, lambda, slope, a.idown);
  g.ngroups = a.ngroups + b.ngroups;
  g.lower = a.node;
  g.upper = b.node;
  tree.nodes.push_back(g);
  b = Slot{beta, lambda, slope, a.nbind + b.nbind, g.ngroups, g.idown,
           static_cast<int>(tree.nodes.size()) - 1, b.prev, b.next};
}

// Compacting costs one pass over the list; doing it whenever a quarter of
// the positions has emptied keeps the total within a few passes over all K,
// and small lists stay in the cache anyway.
constexpr int kCompactBelow = 4096;
bool worthCompacting(int live, std::size_t positions) {
  return live >= kCompactBelow &&
         static_cast<std::size_t>(live) * 4 < positions * 3;
}

}  // namespace

double getlambda(const Group& a, const Group& b) {
  return meetingLevel(a.beta, a.lambda, a.slope, b.beta, b.lambda, b.slope);
}

FusionTree maketree(const double* means, const double* slopes,
                    const int* sizes, int K) {
  FusionTree tree;
  if (K <= 0) return tree;
  tree.nodes.reserve(2 * static_cast<std::size_t>(K) - 1);
  ClusterList list(K);
  for (int k = 0; k < K; ++k) {
    tree.nodes.emplace_back(means[k], 0.0, slopes[k], k + 1);
    list.slots.push_back(Slot{means[k], 0.0, slopes[k], sizes[k], 1, k + 1, k,
                              k - 1, k + 1 < K ? k + 1 : -1});
  }
  auto& slot = list.slots;

  // Neighbours with equal means are one cluster from the start; a run of them
  // becomes a chain built from its lowest member upwards.
  int live = K;
  for (int a = list.head; slot[a].next >= 0;) {
    int b = slot[a].next;
    if (slot[a].beta == slot[b].beta) {
      fuse(tree, slot[a], slot[b], 0.0, slot[a].beta);
      list.remove(a);
      --live;
    }
    a = b;
  }

  EventQueue queue(K);
  for (int p = list.head; slot[p].next >= 0; p = slot[p].next) {
    double level = getlambda(lineOf(slot[p]), lineOf(slot[slot[p].next]));
    if (level > 0) queue.assign(p, level);
  }
  queue.build();

  while (!queue.empty()) {
    pollInterrupt();
    if (worthCompacting(live, slot.size())) list.compact(queue);
    const int p = queue.topPosition();
    const double level = queue.topLevel();
    // Most of a fusion's time goes into waiting for memory; loading the
    // likely next event's entries now overlaps that wait with this fusion.
    const int guess = queue.likelyNext();
    if (guess >= 0) {
      prefetch(&slot[guess]);
      prefetch(&slot[guess].next);
      queue.prefetch(guess);
    }
    const Slot& a = slot[p];
    const int pb = a.next;
    const int pl = a.prev;
    const int pr = slot[pb].next;
    fuse(tree, a, slot[pb], level, (level - a.lambda) * a.slope + a.beta);
    list.remove(p);
    --live;
    queue.drop(p);
    const Group g = lineOf(slot[pb]);
    // The left pair is queued before the right one: that settles their
    // order when both meet at the same level.
    if (pl >= 0) {
      queue.drop(pl);
      const Group L = lineOf(slot[pl]);
      double l = getlambda(L, g);
      if (fusesLater(g, L, l)) queue.assign(pl, std::max(l, g.lambda));
    }
    if (pr >= 0) {
      queue.drop(pb);
      const Group R = lineOf(slot[pr]);
      double l = getlambda(R, g);
      if (fusesLater(g, R, l)) queue.assign(pb, std::max(l, g.lambda));
    }
    queue.refresh(pl, pb, p);
  }

  for (int p = list.head; p >= 0; p = slot[p].next)
    tree.roots.push_back(slot[p].node);
  return tree;
}

}  // namespace nosplit
}  // namespace kelto
