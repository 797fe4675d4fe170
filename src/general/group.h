// One cluster of the general path, and the event queue that moves the path
// from one change of the cluster list to the next.
//
// A cluster that fuses has one successor, a cluster that splits has two, so
// the records form a directed acyclic graph rather than a tree. The driver
// (KTGeneral) owns every record; a record owns its flow network only while
// the cluster is current.
#pragma once

#include <cmath>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "flow/max_flow.h"
#include "general/level_check.h"

namespace kelto {
namespace withsplit {

struct Group;

using GroupList = std::list<Group*>;
using Position = GroupList::iterator;

// 'F': the cluster at `position` and the next one are expected to meet.
// 'T': the cluster at `position` needs a new flow check.
struct Event {
  Position position;
  char type;
};

// Increasing level; a NaN level sorts after every number, so that a
// degenerate level can never break the ordering of the queue.
struct LevelLess {
  bool operator()(double a, double b) const {
    return a < b || (!std::isnan(a) && std::isnan(b));
  }
};

// Entries of equal level stay in insertion order (multimap inserts at the
// upper end of an equal range).
using EventQueue = std::multimap<double, Event, LevelLess>;
using EventHandle = std::optional<EventQueue::iterator>;

struct Group {
  int ngroups = 0;
  int nbind = 0;              // observations, summed over the leaves
  std::vector<int> members;   // input group indices, sorted
  double slope = 0;
  double beta = 0;            // coefficient at `lambda`
  double lambda = 0;          // level at which the cluster came into being
  Group* upper = nullptr;     // upper child; for a split part: the split cluster
  Group* lower = nullptr;     // lower child; null for leaves and split parts
  Group* parent = nullptr;    // fused into, or the upper part of a split
  Group* parent2 = nullptr;   // the lower part of a split
  std::unique_ptr<MxFlowGraph> network;
  EventHandle event;          // 'F' entry of the pair with the next cluster
  EventHandle checkEvent;     // 'T' entry
  // Consecutive flow-check updates that moved the level by no more than a
  // thousand times the tolerance (see KTGeneral::MxFlowCheck).
  int creepingChecks = 0;
  // With a relative tolerance: the members that go up when the cluster
  // splits at its pending 'T' entry, and what its checks read of the
  // members while the cluster is current.
  std::vector<int> upperSide;
  MemberLines lines;
};

// The coefficient at `level` of the cluster that A (the lower one) makes by
// fusing there, and the slope of the cluster of A and B: the counts'
// average of theirs.
inline double fusedBeta(const Group& A, double level) {
  return (level - A.lambda) * A.slope + A.beta;
}
inline double fusedSlope(int nbindA, double slopeA, int nbindB, double slopeB) {
  return (static_cast<double>(nbindA) * slopeA +
          static_cast<double>(nbindB) * slopeB) /
         static_cast<double>(nbindA + nbindB);
}

}  // namespace withsplit
}  // namespace kelto
