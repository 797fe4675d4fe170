// The complete weighted graph over the input groups of the general path.
//
// Every unordered pair a < b of groups has one record, read in the direction
// a -> b ("forward"); the direction b -> a is its reverse. The graph owns the
// records for the whole run; the flow network of a cluster (MxFlowGraph)
// reads and writes the records of the pairs inside the cluster, so that
// tensions and flows outlive the cluster. The checks on levels need none of
// that: for them the graph is compact.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <memory>
#include <vector>

#include "flow/max_flow.h"
#include "host/large_pages.h"

namespace kelto {

// The pair a < b. Its weight and the level of its tension are the same in
// both directions; flow and tension are antisymmetric: every update writes
// the two directions with values that are exact negations of each other
// (rounding to nearest is symmetric), but for the sign of a zero (x + (-x)
// is +0 either way round). So the reverse direction's value is the negated
// forward one, and the flags keep the sign of a reverse value that is zero.
// The capacity of each direction is its weight, or unlimited (DBL_MAX).
//
// What push-relabel and the supplies read, the flags among them, is one
// record; tension and level, read only by the passes over a cluster's
// pairs in row order, are another, in an array of their own. A member's
// arcs to the members below it are a column of the graph, a cache line per
// pair, which the flags then share.
struct PairState {
  double flow = 0;
  double weight = 0;
  unsigned char flags = 0;
};

struct PairTension {
  double tension = 0;
  double lambda = 0;
};

class MainGraph {
 public:
  MainGraph() = default;
  MainGraph(const MainGraph&) = delete;
  MainGraph& operator=(const MainGraph&) = delete;

  // Room for the pairs of K groups, all of weight 0 until addEdge. A compact
  // graph keeps of every ordered pair only its weight and the sign of its
  // flow (9 bytes per ordered pair): all that the checks on levels read. Its
  // pairs have no PairState, and no cluster of it has a flow network. A full
  // graph keeps a PairState and a PairTension per unordered pair (20
  // bytes per ordered pair).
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

  // The weights of u's pairs, and the signs of their flows from u, indexed
  // by the other group: rows of a compact graph.
  const double* weightRow(int u) const { return &weight_[offset(u, 0)]; }
  const signed char* flowSignRow(int u) const { return &flowSign_[offset(u, 0)]; }

  double weight(int u, int v) const {
    if (compact_) return weight_[offset(u, v)];
    return pairs_[u < v ? pairIndex(u, v) : pairIndex(v, u)].weight;
  }

  int size() const { return K_; }
  double epsilon() const { return epsilon_; }
  bool compact() const { return compact_; }

  // The pairs of a full graph. p is the record of the pair a < b; reversed
  // reads it in the direction b -> a.
  std::size_t pairIndex(int a, int b) const {
    return rowStart_[static_cast<std::size_t>(a)] + static_cast<std::size_t>(b);
  }
  const PairState& pair(std::size_t p) const { return pairs_[p]; }
  double lambda(std::size_t p) const { return tensions_[p].lambda; }
  double flow(std::size_t p, bool reversed) const {
    return reversed ? negated(pairs_[p].flow, pairs_[p].flags & kReverseFlowNegative)
                    : pairs_[p].flow;
  }
  double tension(std::size_t p, bool reversed) const {
    return reversed
               ? negated(tensions_[p].tension, pairs_[p].flags & kReverseTensionNegative)
               : tensions_[p].tension;
  }
  bool unlimited(std::size_t p, bool reversed) const {
    return pairs_[p].flags & (reversed ? kReverseUnlimited : kForwardUnlimited);
  }
  double capacity(std::size_t p, bool reversed) const {
    return unlimited(p, reversed) ? DBL_MAX : pairs_[p].weight;
  }

  // Both directions at once: reverse must equal -forward but for the sign
  // of a zero.
  void setFlows(std::size_t p, double forward, double reverse) {
    pairs_[p].flow = forward;
    setFlag(p, kReverseFlowNegative, std::signbit(reverse));
  }
  void setTensions(std::size_t p, double forward, double reverse) {
    tensions_[p].tension = forward;
    setFlag(p, kReverseTensionNegative, std::signbit(reverse));
  }
  void setLambda(std::size_t p, double x) { tensions_[p].lambda = x; }
  void setUnlimited(std::size_t p, bool reversed, bool unlimited) {
    setFlag(p, reversed ? kReverseUnlimited : kForwardUnlimited, unlimited);
  }

 private:
  enum : unsigned char {
    kForwardUnlimited = 1,
    kReverseUnlimited = 2,
    kReverseFlowNegative = 4,
    kReverseTensionNegative = 8,
  };

  static double negated(double forward, bool negativeZero) {
    if (forward != 0) return -forward;
    return negativeZero ? -0.0 : 0.0;
  }
  void setFlag(std::size_t p, unsigned char flag, bool on) {
    pairs_[p].flags = static_cast<unsigned char>(on ? pairs_[p].flags | flag
                                              : pairs_[p].flags & ~flag);
  }

  std::size_t offset(int u, int v) const {
    return static_cast<std::size_t>(u) * static_cast<std::size_t>(K_) +
           static_cast<std::size_t>(v);
  }

  int K_ = 0;
  double epsilon_ = 0;
  bool compact_ = false;
  // The pairs a < b row by row: the pair a, b at rowStart_[a] + b.
  // On large pages where the system offers them: the scans of the supplies
  // and the members' arcs read columns of the triangle, a page apart.
  std::vector<PairState, LargePageAllocator<PairState>> pairs_;
  std::vector<PairTension, LargePageAllocator<PairTension>> tensions_;
  std::vector<std::size_t> rowStart_;
  // The compact graph, at u * K + v.
  std::vector<double> weight_;
  std::vector<signed char> flowSign_;
};

}  // namespace kelto
