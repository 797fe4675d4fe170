#include "nosplit/tree.h"

#include <cfloat>
#include <cmath>

#include "interface/guard.h"
#include "nosplit/event_queue.h"

namespace kelto {
namespace nosplit {

namespace {

Group* fuse(FusionTree& tree, Group* a, Group* b, double lambda, double beta) {
  double slope = (a->nbind * a->slope + b->nbind * b->slope) /
                 double(a->nbind + b->nbind);
  tree.nodes.emplace_back(beta, lambda, slope, a->nbind + b->nbind, a->idown);
  Group* g = &tree.nodes.back();
  g->ngroups = a->ngroups + b->ngroups;
  g->lower = a;
  g->upper = b;
  a->parent = g;
  b->parent = g;
  return g;
}

// Whether the pair of the new cluster n and its neighbour m, whose lines meet
// at `level`, still fuses although `level` may lie below n's own level. The
// level's formula rounds in its every step, so a pair meeting exactly at
// n's level (three clusters meeting in one point) can come out a few units
// below it; the allowance covers that rounding and no more.
bool fusesLater(const Group& n, const Group& m, double level) {
  double magnitude = std::fabs(m.beta) + std::fabs(n.beta) +
                     std::fabs(m.lambda * m.slope) +
                     std::fabs(n.lambda * n.slope) +
                     std::fabs(level) * (std::fabs(m.slope) + std::fabs(n.slope));
  double allowance = 8 * DBL_EPSILON * magnitude / std::fabs(n.slope - m.slope);
  if (!std::isfinite(allowance) || allowance < 1e-16) allowance = 1e-16;
  return n.lambda - level <= allowance;
}

// The cluster list over positions 0..K-1: a removed position keeps no links.
struct ClusterList {
  explicit ClusterList(int K) : at(K), prev(K), next(K) {
    for (int k = 0; k < K; ++k) {
      prev[k] = k - 1;
      next[k] = k + 1 < K ? k + 1 : -1;
    }
  }
  void remove(int p) {
    if (prev[p] >= 0) next[prev[p]] = next[p]; else head = next[p];
    if (next[p] >= 0) prev[next[p]] = prev[p];
  }
  std::vector<Group*> at;
  std::vector<int> prev, next;
  int head = 0;
};

}  // namespace

double getlambda(const Group& a, const Group& b) {
  return ((a.beta - b.beta) - a.lambda * a.slope + b.lambda * b.slope) /
         (b.slope - a.slope);
}

FusionTree maketree(const double* means, const double* slopes,
                    const int* sizes, int K) {
  FusionTree tree;
  if (K <= 0) return tree;
  tree.nodes.reserve(2 * static_cast<std::size_t>(K) - 1);
  ClusterList list(K);
  for (int k = 0; k < K; ++k) {
    tree.nodes.emplace_back(means[k], 0.0, slopes[k], sizes[k], k + 1);
    list.at[k] = &tree.nodes.back();
  }

  // Neighbours with equal means are one cluster from the start; a run of them
  // becomes a chain built from its lowest member upwards.
  for (int a = list.head; list.next[a] >= 0;) {
    int b = list.next[a];
    Group* A = list.at[a];
    if (A->beta == list.at[b]->beta) {
      Group* g = fuse(tree, A, list.at[b], 0.0, A->beta);
      list.remove(a);
      list.at[b] = g;
    }
    a = b;
  }

  EventQueue queue(K);
  for (int p = list.head; list.next[p] >= 0; p = list.next[p]) {
    double level = getlambda(*list.at[p], *list.at[list.next[p]]);
    if (level > 0) queue.set(p, level);
  }

  while (!queue.empty()) {
    pollInterrupt();
    int p = queue.topPosition();
    double level = queue.topLevel();
    int pb = list.next[p];
    int pl = list.prev[p];
    int pr = list.next[pb];
    Group* A = list.at[p];
    Group* g = fuse(tree, A, list.at[pb], level,
                    (level - A->lambda) * A->slope + A->beta);
    list.remove(p);
    list.at[pb] = g;
    // The left pair is queued before the right one: that settles their
    // order when both meet at the same level.
    if (pl >= 0) {
      queue.clear(pl);
      Group* L = list.at[pl];
      double l = getlambda(*L, *g);
      if (fusesLater(*g, *L, l)) queue.set(pl, l);
    }
    if (pr >= 0) {
      queue.clear(pb);
      Group* R = list.at[pr];
      double l = getlambda(*R, *g);
      if (fusesLater(*g, *R, l)) queue.set(pb, l);
    }
    queue.clear(p);
  }

  for (int p = list.head; p >= 0; p = list.next[p]) tree.roots.push_back(list.at[p]);
  return tree;
}

}  // namespace nosplit
}  // namespace kelto
