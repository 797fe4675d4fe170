// The order of the clusters between the path's events: a cheap proof that
// no two current clusters change places, or meet, except where one of them
// ends. With it, the side of a group about a cluster changes only where the
// group's own cluster changes, and the certificate's pulls need only the
// groups that joined or left a member's cluster.
#pragma once

#include <vector>

#include "certificate/certificate.h"

namespace kelto {

// The members of a node (0-based), as 0-based positions.
std::vector<int> nodeMembers(const FlatPath& path, int node);

// Whether the clusters keep their order. The nodes that are ever current
// (`lives`, start before end; the ends of all nodes in `end`) are kept in a
// list in the order of their coefficients; a node takes the place of the
// nodes whose members it takes over, which must lie next to each other,
// and every two clusters that come to lie side by side are shown apart
// over the time both live: their difference, a straight line, keeps its
// sign at both ends of it (up to the rounding of the coefficients there)
// and is not zero throughout.
bool proveOrder(const FusedProblem& problem, const FlatPath& path,
                const std::vector<double>& end, const std::vector<int>& lives);

}  // namespace kelto
