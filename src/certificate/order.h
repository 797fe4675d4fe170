// The order of the clusters between the path's events: a cheap proof that
// no two current clusters change places, or meet, except where one of them
// ends. With it, the side of a group about a cluster changes only where the
// group's own cluster changes, and the certificate's pulls need only the
// groups that joined or left a member's cluster.
#pragma once

#include <cstddef>
#include <vector>

#include "certificate/certificate.h"

namespace kelto {

// The members of every node as 0-based positions, read from the path once.
class NodeMembers {
 public:
  struct Range {
    const int* first;
    const int* last;
    const int* begin() const { return first; }
    const int* end() const { return last; }
    std::size_t size() const { return static_cast<std::size_t>(last - first); }
    int operator[](std::size_t i) const { return first[i]; }
  };
  explicit NodeMembers(const FlatPath& path);
  Range operator()(int node) const {
    const int* at = all_.data() + first_[node] - 1;
    return Range{at, at + size_[node]};
  }

 private:
  const int* first_;
  const int* size_;
  std::vector<int> all_;
};

// Levels [from, to) over which the clusters keep their order.
struct OrderedSpan {
  double from, to;
};

// Where the clusters keep their order. The nodes that are ever current
// (`byStart`, start before end, in order of their starts; the ends of all
// nodes in `end`) are kept in a list in the order of their coefficients; a
// node takes the place of the nodes whose members it takes over, which must
// lie next to each other, and every two clusters that come to lie side by
// side are shown apart over the time both live: their difference, a
// straight line, keeps its sign at both ends of it (up to the rounding of
// the coefficients there) and is not zero throughout. A span ends at the
// level of the first event where that fails; the next one starts at a
// later event where the current nodes, sorted by their coefficients there,
// are shown apart pair by pair from there on. In increasing order.
std::vector<OrderedSpan> orderedSpans(const FusedProblem& problem,
                                      const FlatPath& path,
                                      const NodeMembers& members,
                                      const std::vector<double>& end,
                                      const std::vector<int>& byStart);

}  // namespace kelto
