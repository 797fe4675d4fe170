// The flow network of one cluster: a source (node 0), a sink (node 1) and one
// node per member (nodes 2 ... N - 1 in increasing order of group index), with
// FIFO push-relabel maximum flow and the parametric checks that tell whether
// and when the cluster splits.
//
// The arcs between members are the pairs of the main graph, read and written
// in place: the network holds no arc lists, only the arcs to the source and
// the sink. Every member lists its arcs to the other members in increasing
// order of the other's index, then its source or sink arc; the source and the
// sink list their arcs from the highest member down.
#pragma once

#include <cstddef>
#include <deque>
#include <utility>
#include <vector>

namespace kelto {

class MainGraph;

class MxFlowGraph {
 public:
  // The network of the cluster `members` (sorted input group indices) of
  // `graph`, which must outlive it. Member i gets an arc from the source of
  // capacity supply[i] when that is positive, an arc to the sink of capacity
  // -supply[i] when it is negative.
  MxFlowGraph(MainGraph& graph, const std::vector<int>& members,
              const std::vector<double>& supply);
  MxFlowGraph(const MxFlowGraph&) = delete;
  MxFlowGraph& operator=(const MxFlowGraph&) = delete;

  void RunMaxFlow(int s, int t);

  // The level of the next check, or one of the result codes below.
  double mxFlowNew(double x);
  double mxFlowUpdate(double x);
  // The cluster never splits (no bound lies ahead of its tensions).
  static constexpr double kNeverSplits = -1;
  // The cluster splits at the level checked.
  static constexpr double kSplitsNow = -2;
  // mxFlowUpdate's answer when its check would repeat the previous one
  // exactly: same level, same capacities, no tension put back on its bound,
  // and again the current level as the next one. The checks would then run
  // for ever without the level moving.
  static constexpr double kStalled = -3;

  void updateTension(double x);
  void setFlowTo0();
  void setMaxCapacity();
  void setCapacity();
  bool updateCapacity();  // true when a capacity changed
  bool checkMax(int i) const;
  double validUntil();
  std::vector<int> dfs(int start, bool forward) const;
  // The members the source still reaches and the others, as sorted group
  // indices.
  std::pair<std::vector<int>, std::vector<int>> GetSets(int start) const;

  int localIndex(int group) const;  // node number of a member, -1 if none
  int nnodes() const { return nnodes_; }

  // One arc as its tail lists it, with the opposite arc: for diagnostics
  // and checks.
  struct ArcState {
    int from;
    int to;
    double cap;
    double flow;
    double reverseCap;
    double reverseFlow;
  };
  std::vector<ArcState> arcs(int v) const;
  int groupIndex(int v) const { return groupIndex_[v]; }
  int distance(int v) const { return distance_[v]; }
  double excess(int v) const { return excess_[v]; }

  double movement = 0;
  double lambda = 0;
  double epsilon = 0;

 private:
  // An arc: a pair of the main graph in one of its directions, or the arc
  // between member `index` (0-based) and the source or the sink, whose
  // reverse has capacity 0.
  struct Arc {
    int to;
    bool terminal;
    bool reversed;
    std::size_t index;
  };

  // Calls visit(arc) for the arcs of v in their order while it returns true.
  // The pairs of a member with the members below it are a column of the
  // graph, a row apart each: the callers test an arc's labels before they
  // read its pair.
  template <typename Visit>
  void forEachArc(int v, Visit visit) const;
  // Calls visit(pair index) for the pairs of the members, row by row.
  template <typename Visit>
  void forEachPair(Visit visit) const;

  double cap(const Arc& a) const;
  double flow(const Arc& a) const;
  double residual(const Arc& a) const;
  // delta more on a, delta less on its reverse.
  void addFlow(const Arc& a, double delta);

  void Push(int v, const Arc& arc);
  void Relabel(int v);
  void Gap(int k);
  void Discharge(int v);
  void Enqueue(int v);

  MainGraph& graph_;
  int nnodes_;
  std::vector<double> excess_;
  std::vector<int> distance_;
  std::vector<int> labelCount_;
  std::vector<char> active_;
  std::deque<int> queue_;
  std::vector<int> groupIndex_;  // node -> group index, -1 for source/sink
  // Source and sink arcs, by member: side +1 from the source, -1 to the
  // sink, 0 none; the capacity; the flow on the arc and on its reverse.
  std::vector<signed char> side_;
  std::vector<double> terminalCap_;
  std::vector<double> terminalFlow_;
  std::vector<double> terminalReverseFlow_;
  std::vector<int> sourceArcs_;  // members, the highest first
  std::vector<int> sinkArcs_;
  bool clampedTension_ = false;  // set by validUntil
};

// Relative difference of two doubles: 0 when both are 0.
double Dif(double a, double b);

}  // namespace kelto
