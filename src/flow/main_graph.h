// The complete weighted graph over the input groups of the general path.
//
// Every ordered pair (u, v) of groups has one Edge; the two Edges of a pair
// are each other's reverse. The graph owns all of them for the whole run; the
// flow network of a cluster (MxFlowGraph) shares the Edges of the pairs
// inside the cluster, so that tensions and flows outlive the cluster. The
// checks on levels need none of that: for them the graph is compact.
#pragma once

#include <cstddef>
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

  // Room for the pairs of K groups, all of weight 0 until addEdge. A compact
  // graph keeps of every ordered pair only its weight and the sign of its
  // flow (9 bytes instead of a 40-byte Edge): all that the checks on levels
  // read. Its pairs have no Edge, and no cluster of it has a flow network.
  void Construct(int K, double epsilon, bool compact);

  // direction +1: a lies above b; -1: a lies below b; anything else: no order.
  void addEdge(int a, int b, int direction, double w);

  // The pair u, v read as u above v from now on: its flow u -> v is its
  // weight.
  void setAbove(int u, int v);

  // The flow network of a cluster: members (sorted, input group indices),
  // the size of every input group as the leaves hold it (truncated to int),
  // and the cluster's slope. The caller owns the result. Not for a compact
  // graph.
  std::unique_ptr<MxFlowGraph> subGraph(const std::vector<int>& members,
                                        const std::vector<int>& leafSizes,
                                        double slope);

  // The Edge of direction u -> v (u != v); not for a compact graph.
  Edge* edge(int u, int v);

  // The weights of u's pairs, and the signs of their flows from u, indexed
  // by the other group: rows of a compact graph.
  const double* weightRow(int u) const { return &weight_[offset(u, 0)]; }
  const signed char* flowSignRow(int u) const { return &flowSign_[offset(u, 0)]; }

  double weight(int u, int v) const {
    return compact_ ? weight_[offset(u, v)] : edges_[offset(u, v)].weight;
  }

  int size() const { return K_; }
  double epsilon() const { return epsilon_; }
  bool compact() const { return compact_; }

 private:
  std::size_t offset(int u, int v) const {
    return static_cast<std::size_t>(u) * static_cast<std::size_t>(K_) +
           static_cast<std::size_t>(v);
  }

  int K_ = 0;
  double epsilon_ = 0;
  bool compact_ = false;
  // Edge u -> v sits at u * K + v; the diagonal is unused.
  std::vector<Edge> edges_;
  // The compact graph, at u * K + v likewise.
  std::vector<double> weight_;
  std::vector<signed char> flowSign_;
  // Scratch for subGraph: 1 for the members of the cluster being built.
  // All zero between calls.
  std::vector<char> member_;
};

}  // namespace kelto
