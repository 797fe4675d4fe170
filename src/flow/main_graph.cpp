#include "flow/main_graph.h"

#include <cfloat>
#include <cstddef>

namespace kelto {

namespace {

double sign(double x) {
  if (x > 0) return 1.0;
  if (x < 0) return -1.0;
  return 0.0;
}

// Clears the member marks of subGraph however it is left.
class NodeMarks {
 public:
  NodeMarks(std::vector<int>& node, const std::vector<int>& members)
      : node_(node), members_(members) {}
  ~NodeMarks() {
    for (int m : members_) node_[m] = 0;
  }
  NodeMarks(const NodeMarks&) = delete;
  NodeMarks& operator=(const NodeMarks&) = delete;

 private:
  std::vector<int>& node_;
  const std::vector<int>& members_;
};

}  // namespace

void MainGraph::Construct(int K, const std::vector<double>& weights,
                          double epsilon) {
  K_ = K;
  epsilon_ = epsilon;
  const std::size_t k = static_cast<std::size_t>(K);
  edges_.assign(k * k, Edge{});
  node_.assign(k, 0);
  for (int i = 0; i + 1 < K; ++i)
    for (int j = i + 1; j < K; ++j)
      addEdge(i, j, -1, weights[static_cast<std::size_t>(i) * k + j]);
}

void MainGraph::addEdge(int a, int b, int direction, double w) {
  Edge* ab = edge(a, b);
  Edge* ba = edge(b, a);
  const double d = direction;
  *ab = Edge{};
  *ba = Edge{};
  ab->weight = w;
  ab->flow = d * w;
  ba->weight = w;
  ba->flow = -d * w;
  if (direction == 1) {
    ab->cap = w;
    ba->cap = DBL_MAX;
  } else if (direction == -1) {
    ab->cap = DBL_MAX;
    ba->cap = w;
  } else {
    ab->cap = w;
    ba->cap = w;
  }
}

Edge* MainGraph::edge(int u, int v) {
  return &edges_[static_cast<std::size_t>(u) * static_cast<std::size_t>(K_) +
                 static_cast<std::size_t>(v)];
}

std::unique_ptr<MxFlowGraph> MainGraph::subGraph(
    const std::vector<int>& members, const std::vector<int>& leafSizes,
    double slope) {
  auto net = std::make_unique<MxFlowGraph>(members);
  net->movement = slope;
  net->epsilon = epsilon_;

  NodeMarks marks(node_, members);
  for (std::size_t i = 0; i < members.size(); ++i)
    node_[members[i]] = static_cast<int>(i) + 2;

  // Supplies in increasing order of member; the source and sink arcs are added
  // afterwards from the highest member down.
  std::vector<double> supply(members.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    const int u = members[i];
    const int nu = static_cast<int>(i) + 2;
    const Edge* row = &edges_[static_cast<std::size_t>(u) * K_];
    double s = 0;
    for (int v = 0; v < K_; ++v) {
      if (v == u) continue;
      const int nv = node_[v];
      if (nv != 0) {
        if (u < v) {
          Edge* uv = edge(u, v);
          Edge* vu = edge(v, u);
          net->addMxFlowEdge(nu, nv, uv, vu);
          net->addMxFlowEdge(nv, nu, vu, uv);
        }
      } else {
        s = s - sign(row[v].flow) * row[v].weight;
      }
    }
    supply[i] = s - static_cast<double>(leafSizes[u]) * slope;
  }

  for (std::size_t i = members.size(); i-- > 0;) {
    const int nu = static_cast<int>(i) + 2;
    const double b = supply[i];
    if (b > 0)
      net->addSourceSink(0, nu, b);
    else if (b < 0)
      net->addSourceSink(nu, 1, -b);
  }
  return net;
}

}  // namespace kelto
