// The path table and the prediction table of a fusion tree.
#pragma once

#include <vector>

#include "nosplit/tree.h"

namespace kelto {
namespace nosplit {

// One row per node, in walk order, written into arrays of tree.nodes.size()
// entries: the node's beta, lambda, slope, idown and last group (iup).
void writePathTable(const FusionTree& tree, double* beta, double* lambda,
                    double* slope, int* idown, int* iup);

struct PredictionTable {
  std::vector<double> beta, lambda, slope;
  std::vector<int> idown, iup;
};

// For every node in walk order, the rows of the listed levels at which it is
// in force. The list is read from its start: a node with a parent at level P
// takes the run that begins at the first level <= P and lasts while levels
// stay >= its own; a root takes the run from the start while levels stay >=
// its own. With a decreasing list that is every level of the node's
// interval [lambda, P].
PredictionTable predict(const FusionTree& tree, const double* levels, int L);

}  // namespace nosplit
}  // namespace kelto
