// The complete weighted graph over the input groups of the general path.
//
// Every ordered pair (u, v) of groups has one Edge; the two Edges of a pair
// are each other's reverse. The graph owns all of them for the whole run; the
// flow network of a cluster (MxFlowGraph) shares the Edges of the pairs
// inside the cluster, so that tensions and flows outlive the cluster.
#pragma once

#include <memory>
#include <vector>

#include "flow/max_flow.h"

namespace kelto {

struct Edge {
  double cap = 0;
  double flow = 0;
  double tension = 0;
  double lambda = 0;
  double weight = 0;
};

class MainGraph {
 public:
  MainGraph() = default;
  MainGraph(const MainGraph&) = delete;
  MainGraph& operator=(const MainGraph&) = delete;

  // Creates every pair i < j from the part of the K x K row-major weight
  // matrix above the diagonal (direction -1: the later group lies above).
  void Construct(int K, const std::vector<double>& weights, double epsilon);

  // direction +1: a lies above b; -1: a lies below b; anything else: no order.
  void addEdge(int a, int b, int direction, double w);

  // The flow network of a cluster: members (sorted, input group indices),
  // the size of every input group as the leaves hold it (truncated to int),
  // and the cluster's slope. The caller owns the result.
  std::unique_ptr<MxFlowGraph> subGraph(const std::vector<int>& members,
                                        const std::vector<int>& leafSizes,
                                        double slope);

  // The Edge of direction u -> v (u != v).
  Edge* edge(int u, int v);

  int size() const { return K_; }
  double epsilon() const { return epsilon_; }

 private:
  int K_ = 0;
  double epsilon_ = 0;
  // Edge u -> v sits at u * K + v; the diagonal is unused.
  std::vector<Edge> edges_;
  // Scratch for subGraph: 1 for the members of the cluster being built.
  // All zero between calls.
  std::vector<char> member_;
};

}  // namespace kelto
