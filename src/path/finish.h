// Settling a path that an engine has just computed, before anything is read
// from it: what rounding leaves behind is taken away, and the events are
// listed. The path is given as flat arrays (path/values.h); start, beta and
// slope are adjusted in the copies passed in.
#pragma once

#include <vector>

#include "path/values.h"

namespace kelto {

struct PathEvents {
  std::vector<double> lambda;  // increasing, one per event level
  std::vector<int> fusions;    // clusters made by fusing two
  std::vector<int> splits;     // clusters split in two
  std::vector<int> nclusters;  // clusters after the event
};

// `kind` per node: 0 a group on its own, 1 a fusion, 2 one part of a split;
// null in a fusion tree, where a node is a fusion exactly when it has more
// than one member.
//
// - A final cluster's slope that lies within the rounding of the average
//   of its members' slopes becomes 0: such a cluster gathers no pull from
//   outside, and the residue would make it drift for ever.
// - Event levels that rounding cannot tell apart become one: within 64
//   units of the level's last place, or, for a fusion, within the rounding
//   of the crossing of its parts' lines. The later nodes move to the first
//   level of their run, along their lines.
// - A fusion that splits again at its own level into the parts it was made
//   of (two clusters passing with no weight between them) is no event: it
//   and its parts are marked in `dropped`, and `parent` (the path's
//   parents, copied) sends the clusters that met on to what the parts
//   became.
// Throws when a node comes into being after the node it becomes.
PathEvents finishPath(const FlatPath& path, const int* kind,
                      std::vector<double>& start, std::vector<double>& beta,
                      std::vector<double>& slope, std::vector<int>& parent,
                      std::vector<char>& dropped);

// A bound of the rounding that every fused cluster's pull carries: a group's
// is its total weight (leafTotal, by position), a fusion's the sum of its
// parts' bounds and pulls (pull: |slope| times the node's size), parts
// before the clusters made of them (by level, then by size). Parts of splits
// keep 0: their slopes are computed afresh. `kind` as in finishPath.
void clusterResidues(const FlatPath& path, const int* kind,
                     const double* leafTotal, const double* pull,
                     double* residue);

}  // namespace kelto
