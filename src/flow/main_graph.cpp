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

// Marks the members of a cluster, and clears the marks however the scope is
// left.
class MemberMarks {
 public:
  MemberMarks(std::vector<char>& mark, const std::vector<int>& members)
      : mark_(mark), members_(members) {
    for (int m : members_) mark_[m] = 1;
  }
  ~MemberMarks() {
    for (int m : members_) mark_[m] = 0;
  }
  MemberMarks(const MemberMarks&) = delete;
  MemberMarks& operator=(const MemberMarks&) = delete;

 private:
  std::vector<char>& mark_;
  const std::vector<int>& members_;
};

// Every ordered pair costs one Edge in the dense array and nothing else.
static_assert(sizeof(Edge) == 5 * sizeof(double), "an Edge is five doubles");

}  // namespace

void MainGraph::Construct(int K, double epsilon, bool compact) {
  K_ = K;
  epsilon_ = epsilon;
  compact_ = compact;
  const std::size_t k = static_cast<std::size_t>(K);
  if (compact) {
    weight_.assign(k * k, 0.0);
    flowSign_.assign(k * k, 0);
  } else {
    edges_.assign(k * k, Edge{});
    member_.assign(k, 0);
  }
}

void MainGraph::addEdge(int a, int b, int direction, double w) {
  const double d = direction;
  if (compact_) {
    weight_[offset(a, b)] = w;
    weight_[offset(b, a)] = w;
    flowSign_[offset(a, b)] = static_cast<signed char>(sign(d * w));
    flowSign_[offset(b, a)] = static_cast<signed char>(sign(-d * w));
    return;
  }
  Edge* ab = edge(a, b);
  Edge* ba = edge(b, a);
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

void MainGraph::setAbove(int u, int v) {
  if (compact_) {
    const double w = weight_[offset(u, v)];
    flowSign_[offset(u, v)] = static_cast<signed char>(sign(w));
    flowSign_[offset(v, u)] = static_cast<signed char>(sign(-w));
    return;
  }
  Edge* uv = edge(u, v);
  uv->flow = uv->weight;
  edge(v, u)->flow = -uv->weight;
}

Edge* MainGraph::edge(int u, int v) {
  return &edges_[offset(u, v)];
}

std::unique_ptr<MxFlowGraph> MainGraph::subGraph(
    const std::vector<int>& members, const std::vector<int>& leafSizes,
    double slope) {
  auto net = std::make_unique<MxFlowGraph>(members);
  net->movement = slope;
  net->epsilon = epsilon_;

  MemberMarks marks(member_, members);

  // The supply of every member: the pull of the groups outside the cluster,
  // read from the signs of the flows on the pairs that leave it, less the
  // member's share of the cluster's movement.
  std::vector<double>& supply = net->supply_;
  supply.resize(members.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    const int u = members[i];
    const Edge* row = &edges_[static_cast<std::size_t>(u) * K_];
    double s = 0;
    for (int v = 0; v < K_; ++v)
      if (v != u && !member_[v]) s = s - sign(row[v].flow) * row[v].weight;
    supply[i] = s - static_cast<double>(leafSizes[u]) * slope;
  }
  net->graph_ = this;
  net->pending_ = true;
  return net;
}

}  // namespace kelto
