// Checks of a cluster on levels, to a relative tolerance (see
// general/level_check.cpp), as a computation of its own: it reads the
// cluster's lines and the graph's rows of its members and nothing that the
// path changes while the cluster is current, so that it may run on any
// thread, beside the path, with the same result.
#pragma once

#include <vector>

#include "flow/dense_flow.h"
#include "flow/main_graph.h"

namespace kelto {
namespace withsplit {

// What the checks read of a cluster's members, each in member order: the
// rate of the pull of the pairs that leave the cluster (the weights of the
// pairs to the groups above less those to the groups below, each pair read
// from the sign of its flow) and the total weight of the pairs inside.
// While the cluster is current both stay as they are, so they are found
// once, when the cluster is made, from the clusters it is made of: a cost in
// the pairs between those, not in the rows of all the members.
struct MemberLines {
  std::vector<double> outsideRate;
  std::vector<double> insideWeight;
};

// Of the single group u: its whole row.
void leafLines(const MainGraph& graph, int u, MemberLines& out);

// Of the cluster of `lower` and `upper` (members sorted), whose members are
// merged in order.
void fusedLines(const MainGraph& graph, const std::vector<int>& lowerMembers,
                const MemberLines& lower, const std::vector<int>& upperMembers,
                const MemberLines& upper, MemberLines& out);

// Of the two parts of a cluster once the pairs between them read the upper
// part above: `up` marks the members of the upper part, in member order;
// each part's lines follow the cluster's member order.
void partLines(const MainGraph& graph, const std::vector<int>& members,
               const MemberLines& whole, const std::vector<char>& up,
               MemberLines& upper, MemberLines& lower);

// What a check finds: the cluster stays whole for ever, splits at the
// check's level, or splits at `level` above it; `upper` holds the members
// (input groups) that go up in a split.
struct LevelOutcome {
  enum class Kind { Whole, SplitsNow, SplitsLater };
  Kind kind = Kind::Whole;
  double level = 0;
  std::vector<int> upper;
};

// The cluster being checked: its lines, and its coefficient and slope at
// `lambda`, the check's level.
struct CheckedCluster {
  const std::vector<int>* members = nullptr;
  const MemberLines* lines = nullptr;
  double beta = 0;
  double slope = 0;
  double lambda = 0;
};

struct ClusterPull;

// One thread's checks, with the buffers they keep from check to check.
class LevelChecker {
 public:
  // `poll`: whether the flows may poll the interrupt key (only on the thread
  // that entered the engine); `most`: the most members a check will see.
  LevelChecker(const MainGraph& graph, const std::vector<int>& leafSizes,
               const std::vector<double>& means, double tolerance, bool poll,
               int most);

  // Throws a Failure when no level can be found.
  LevelOutcome check(const CheckedCluster& cluster);

 private:
  // Newton's method on the sets of `q`; false where a flow leaves a surplus
  // that no proper set of members explains.
  bool search(const ClusterPull& q, const std::vector<int>& members,
              LevelOutcome& out);

  const MainGraph& graph_;
  const std::vector<int>& leafSizes_;
  const std::vector<double>& means_;
  double tolerance_;
  DenseFlow flow_;
  std::vector<double> n_, m_, s_, supply_;
  std::vector<char> side_;
};

}  // namespace withsplit
}  // namespace kelto
