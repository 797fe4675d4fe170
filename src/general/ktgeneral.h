// The driver of the general path, under which a fused cluster may split
// again. Constructing it runs the whole path: slopes and weights, the main
// graph, the leaves and the prefuse of equal means, then the event loop of
// fusions and flow checks. Afterwards the current cluster list holds the
// final cluster(s), from which every record of the path can be walked.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "flow/dense_flow.h"
#include "flow/main_graph.h"
#include "general/ahead.h"
#include "general/group.h"
#include "weights/weights.h"

namespace kelto {

class KTGeneral {
 public:
  // `variances` is read only by "ttest" and "welch" (K values), `W`
  // (column-major, `nrowW` rows, at least K x K) only by "personal".
  KTGeneral(const double* means, int K, const double* sizes,
            const double* variances, Scheme scheme, double gamma,
            const double* W, int nrowW, int mxSplitSize, bool verbose,
            double epsilon, double tolerance = 0, int threads = 1);
  KTGeneral(const KTGeneral&) = delete;
  KTGeneral& operator=(const KTGeneral&) = delete;

  // The cluster at the front of the list (K >= 1).
  withsplit::Group* GetFinalGroup() const;
  // Every cluster still current, in list order. More than one when some
  // blocks of groups are never joined (pairs of weight 0 between them).
  std::vector<withsplit::Group*> finalGroups() const;

  // Frees the records of the path. The driver keeps them all in one pool,
  // so this releases every record ever made, whichever cluster it hangs
  // from; `node` only has to be a record of this driver.
  void delete_tree(withsplit::Group* node);

  // Rows of the path table: one per member of every record made.
  long long nrows = 0;
  // Counts of the path's changes, for the benchmarks.
  int fusions = 0;
  int splits = 0;

 private:
  using Group = withsplit::Group;
  using Position = withsplit::Position;
  using EventQueue = withsplit::EventQueue;

  void calculateSlope(const double* sizes, const WeightInputs& in);
  void buildGraph(const double* sizes, const WeightInputs& in);
  void initializeGroups(const double* means, const double* sizes);
  void initializeEvents();
  void run();
  void FuseGroups(EventQueue::iterator entry);
  void insert_new_merge_event(Group* N, Group* M, Position p, Group* S);
  double getlambda(const Group* a, const Group* b) const;
  void MxFlowCheck(double lambda, Position p, bool isNew);
  void split(double lambda, Position p);
  void divide(double lambda, Position p,
              const std::pair<std::vector<int>, std::vector<int>>& sets);
  double pullSlope(const Group& part, const std::vector<signed char>& side);
  // The checks with a relative tolerance (general/level_check.cpp), with
  // the buffers of the calling thread's checks.
  void levelCheck(double lambda, Position p, bool isNew);
  void splitAlong(double lambda, Position p, const std::vector<int>& upper);
  bool fusesNow(double level, double lambdaN) const;
  void findLeafLines();
  void lookAhead();
  double nextMeeting(const withsplit::Side& neighbour,
                     const withsplit::Side& made, bool neighbourBelow) const;
  // The most members of a checked cluster: no cluster of more than
  // mxSplitSize groups is checked, nor a part of one.
  int largestCheck() const { return std::max(1, std::min(K, mxSplitSize)); }
  std::unique_ptr<withsplit::LevelChecker> checker_;

  Group* newGroup();
  // The cluster of A and B (A the lower) at `level`, with coefficient
  // `beta` there: counts, members, the averaged slope, the links between
  // them; A's and B's networks are freed. The caller puts it into the list.
  Group* fuse(Group* A, Group* B, double level, double beta);
  MxFlowGraph& network(Group& g);
  void releaseEvent(withsplit::EventHandle& handle);

  withsplit::GroupList groups;
  MainGraph graph;
  EventQueue events;
  int K;
  std::vector<double> slopes;
  bool verbose;
  int mxSplitSize;
  double epsilon;
  // With a tolerance, a cluster's checks work on levels, not on the rates of
  // its tensions: each one finds the exact level at which the cluster
  // splits (see general/level_check.cpp), and every test compares a flow
  // with the capacities of its network, a level with the level, to this
  // relative tolerance. 0: the checks of the flow networks, with the
  // absolute "epsilon".
  double tolerance_;

  Scheme scheme_;
  std::vector<std::unique_ptr<Group>> pool_;  // every record of the path
  std::vector<Group*> leaves_;                // the leaf of every input group
  std::vector<int> leafSizes_;                // nbind of every leaf
  std::vector<double> means_;                 // beta of every leaf
  int threads_;
  // With a tolerance and several threads, during the run: the checks run
  // ahead of the path. Last, so that its threads end first.
  std::unique_ptr<withsplit::ChecksAhead> ahead_;
};

}  // namespace kelto
