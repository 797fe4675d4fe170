// Flow checks of a cluster and the split into an upper and a lower part.
#include <cmath>
#include <iterator>

#include "general/ktgeneral.h"
#include "host/failure.h"
#include "host/host.h"

namespace kelto {

using withsplit::Group;

namespace {

// Both ways in which the flow checks of a cluster cannot go on: a split
// whose sides disagree with the tolerance, and checks that no longer move
// the level. A larger tolerance is the remedy for both.
const char* const kSplitFailure =
    "A splitting group is empty. There are approximation errors. \n Try to "
    "increase the epsilon tolerance parameter.";

const int kMaxCreepingChecks = 1000;

}  // namespace

void KTGeneral::MxFlowCheck(double lambda, Position p, bool isNew) {
  if (verbose) console("MxFlowCheck \n");
  if (tolerance_ > 0) {
    levelCheck(lambda, p, isNew);
    return;
  }
  Group* Q = *p;
  MxFlowGraph& net = network(*Q);
  const double d = isNew ? net.mxFlowNew(lambda) : net.mxFlowUpdate(lambda);
  if (d == MxFlowGraph::kStalled) throw Failure(FailureKind::Split, kSplitFailure);
  if (d == MxFlowGraph::kNeverSplits) {
    if (verbose) console("Group will never split.\n");
  } else if (d == MxFlowGraph::kSplitsNow) {
    if (verbose) console("Splitting at %f.\n", lambda);
    split(lambda, p);
  } else {
    // Checks whose tolerance keeps an arc going on and off its bound move
    // the level by steps of the order of epsilon; such a run would take
    // practically for ever. A check that closes in on a true split needs
    // only a few dozen small steps.
    if (!isNew && d - lambda <= 1000 * epsilon) {
      if (++Q->creepingChecks > kMaxCreepingChecks)
        throw Failure(FailureKind::Split, kSplitFailure);
    } else {
      Q->creepingChecks = 0;
    }
    if (verbose) console("New event scheduled at %f.\n", d);
    Q->checkEvent = events.insert({d, withsplit::Event{p, 'T'}});
  }
}

// The slope that the net pull of the groups outside a part gives it, over
// the part's size.
// side[g] is +1 for a group above the part, -1 below, 0 inside.
double KTGeneral::pullSlope(const Group& part,
                            const std::vector<signed char>& side) {
  double pull = 0;
  for (int m : part.members) {
    for (int g = 0; g < K; ++g) {
      if (side[g] == 0) continue;
      // The pair's weight as the graph holds it (upper triangle).
      const double w = graph.weight(m, g);
      pull = side[g] > 0 ? pull + w : pull - w;
    }
  }
  return pull / static_cast<double>(part.nbind);
}

void KTGeneral::split(double lambda, Position p) {
  Group* G = *p;
  std::pair<std::vector<int>, std::vector<int>> sets = G->network->GetSets(0);
  if (sets.first.empty() || sets.second.empty()) {
    throw Failure(FailureKind::Split, kSplitFailure);
  }
  divide(lambda, p, sets);
}

void KTGeneral::splitAlong(double lambda, Position p,
                           const std::vector<int>& upper) {
  Group* G = *p;
  std::pair<std::vector<int>, std::vector<int>> sets;
  std::vector<char> up(static_cast<std::size_t>(K), 0);
  for (int m : upper) up[m] = 1;
  for (int m : G->members) (up[m] ? sets.first : sets.second).push_back(m);
  if (sets.first.empty() || sets.second.empty()) {
    throw Failure(FailureKind::Split, kSplitFailure);
  }
  // The pairs that now join the two parts read as the upper part above the
  // lower one, as the pull on later clusters is read from them.
  for (int u : sets.first)
    for (int d : sets.second) graph.setAbove(u, d);
  divide(lambda, p, sets);
}

void KTGeneral::divide(double lambda, Position p,
                       const std::pair<std::vector<int>, std::vector<int>>& sets) {
  Group* G = *p;
  Group* U = newGroup();
  Group* D = newGroup();
  const double beta = G->beta + (lambda - G->lambda) * G->slope;
  auto fill = [&](Group* part, const std::vector<int>& set) {
    part->lambda = lambda;
    part->beta = beta;
    double s = 0;
    for (int m : set) {
      const Group* leaf = leaves_[m];
      part->members.push_back(m);
      part->nbind += leaf->nbind;
      part->ngroups += 1;
      s = s - static_cast<double>(leaf->nbind) * leaf->beta;
    }
    part->slope = (part->beta + s / static_cast<double>(part->nbind)) / lambda;
  };
  fill(U, sets.first);
  fill(D, sets.second);

  // The parts' slopes from their coefficient, (beta - mean) / lambda, hold at
  // the exact split level. At level 0 that is 0 / 0, and a split found by
  // update checks that close in on the true level without reaching it comes a
  // little early, so the formula misses the pull of the outside groups and the
  // part's supplies no longer balance: its first check would fail at every
  // tolerance. In both cases the parts take the slope that the outside pull
  // implies, with list order deciding above and below (the source side going
  // up); both slopes agree wherever the formula is right.
  double pullU, pullD;
  if (tolerance_ > 0) {
    // The parts' lines hold the pull of every pair that leaves them, the
    // pairs between the two parts read as the upper one above.
    std::vector<char> up(G->members.size(), 0);
    std::size_t i = 0;
    for (int m : sets.first) {
      while (G->members[i] != m) ++i;
      up[i] = 1;
    }
    withsplit::partLines(graph, G->members, G->lines, up, U->lines, D->lines);
    G->lines = withsplit::MemberLines();
    auto pullOf = [](const Group* part) {
      double pull = 0;
      for (double s : part->lines.outsideRate) pull += s;
      return pull / static_cast<double>(part->nbind);
    };
    pullU = pullOf(U);
    pullD = pullOf(D);
  } else {
    std::vector<signed char> side(static_cast<std::size_t>(K), 0);
    bool above = false;
    for (Position q = groups.begin(); q != groups.end(); ++q) {
      if (q == p) {
        above = true;
        continue;
      }
      for (int g : (*q)->members) side[g] = above ? 1 : -1;
    }
    for (int g : D->members) side[g] = -1;
    pullU = pullSlope(*U, side);
    for (int g : D->members) side[g] = 0;
    for (int g : U->members) side[g] = 1;
    pullD = pullSlope(*D, side);
  }
  auto unbalanced = [&](const Group* part, double pull) {
    return !(std::fabs((pull - part->slope) * static_cast<double>(part->nbind)) <=
             epsilon);
  };
  if (tolerance_ > 0 || lambda == 0 || unbalanced(U, pullU) ||
      unbalanced(D, pullD)) {
    U->slope = pullU;
    D->slope = pullD;
  }

  U->event = G->event;
  G->event.reset();
  D->event.reset();
  G->parent = U;
  G->parent2 = D;
  U->upper = D->upper = G;
  U->lower = D->lower = nullptr;

  G->network.reset();
  nrows += U->ngroups + D->ngroups;
  ++splits;

  *p = U;
  const Position pd = groups.insert(p, D);
  if (pd != groups.begin()) {
    const Position pp = std::prev(pd);
    insert_new_merge_event(D, *pp, pp, *pp);
  }
  if (std::next(p) != groups.end()) insert_new_merge_event(U, *std::next(p), p, U);
  // The upper part's check runs beside the lower part's.
  if (ahead_ && D->ngroups > 1 && U->ngroups > 1) ahead_->part(*U);
  if (D->ngroups > 1) MxFlowCheck(lambda, pd, true);
  if (U->ngroups > 1) MxFlowCheck(lambda, p, true);
}

}  // namespace kelto
