// The flow network of one cluster: a source (node 0), a sink (node 1) and one
// node per member (nodes 2 ... N - 1 in increasing order of group index), with
// FIFO push-relabel maximum flow and the parametric checks that tell whether
// and when the cluster splits.
#pragma once

#include <deque>
#include <memory>
#include <utility>
#include <vector>

namespace kelto {

struct Edge;
class MainGraph;

struct MaxFlowEdge {
  int from;
  int to;
  Edge* edge;     // holds this arc's cap and flow
  Edge* reverse;  // the opposite arc's Edge
};

class MxFlowGraph {
 public:
  // members: the cluster's input group indices, sorted ascending.
  explicit MxFlowGraph(const std::vector<int>& members);
  ~MxFlowGraph();
  MxFlowGraph(const MxFlowGraph&) = delete;
  MxFlowGraph& operator=(const MxFlowGraph&) = delete;

  void addMxFlowEdge(int from, int to, Edge* edge, Edge* reverse);
  // An arc a -> b of the given capacity whose two Edges the network owns.
  void addSourceSink(int a, int b, double capacity);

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

  // Read-only views, for diagnostics and checks.
  const std::vector<MaxFlowEdge>& arcs(int v) const {
    ready();
    return adjacency_[v];
  }
  int groupIndex(int v) const { return groupIndex_[v]; }
  int distance(int v) const { return distance_[v]; }
  double excess(int v) const { return excess_[v]; }

  double movement = 0;
  double lambda = 0;
  double epsilon = 0;

 private:
  friend class MainGraph;

  // A network made by MainGraph::subGraph gets its arcs on first use: most
  // clusters are never checked, and a large one would cost m * (m - 1) arcs.
  // The arcs come out exactly as if they had been added at once.
  void ready() const {
    if (pending_) buildArcs();
  }
  void buildArcs() const;

  void Push(MaxFlowEdge& arc);
  void Relabel(int v);
  void Gap(int k);
  void Discharge(int v);
  void Enqueue(int v);

  int nnodes_;
  mutable std::vector<std::vector<MaxFlowEdge>> adjacency_;
  std::vector<double> excess_;
  std::vector<int> distance_;
  std::vector<int> labelCount_;
  std::vector<char> active_;
  std::deque<int> queue_;
  std::vector<int> groupIndex_;  // node -> group index, -1 for source/sink
  // Edges of the source and sink arcs, owned here.
  mutable std::vector<std::unique_ptr<Edge>> ownedEdges_;
  // Arcs not built yet: the graph that holds the member pairs and the supply
  // of every member, in node order.
  mutable bool pending_ = false;
  bool clampedTension_ = false;  // set by validUntil
  MainGraph* graph_ = nullptr;
  mutable std::vector<double> supply_;
};

// Relative difference of two doubles: 0 when both are 0.
double Dif(double a, double b);

}  // namespace kelto
