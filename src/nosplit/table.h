// The path table of a fusion tree, and its records for the evaluations at
// listed levels.
#pragma once

#include <vector>

#include "evaluation/levels.h"
#include "nosplit/tree.h"

namespace kelto {
namespace nosplit {

// One row per node, in walk order, written into arrays of tree.nodes.size()
// entries: the node's beta, lambda, slope, idown and last group (iup).
void writePathTable(const FusionTree& tree, double* beta, double* lambda,
                    double* slope, int* idown, int* iup);

// Every node in walk order, as a record over its range of groups, in force
// up to its parent's level (a root: from its level upwards).
std::vector<PathRecord> pathRecords(const FusionTree& tree);

// The number of groups the tree holds.
int groupCount(const FusionTree& tree);

}  // namespace nosplit
}  // namespace kelto
