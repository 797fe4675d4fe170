#include "nosplit/table.h"

namespace kelto {
namespace nosplit {

// Every node knows its row already, so the pool is read in order.
void writePathTable(const FusionTree& tree, double* beta, double* lambda,
                    double* slope, int* idown, int* iup) {
  for (const Group& node : tree.nodes) {
    const std::size_t r = static_cast<std::size_t>(node.row);
    beta[r] = node.beta;
    lambda[r] = node.lambda;
    slope[r] = node.slope;
    idown[r] = node.idown;
    iup[r] = node.idown + node.ngroups - 1;
  }
}

PredictionTable predict(const FusionTree& tree, const double* levels, int L) {
  PredictionTable pred;
  walkTree(tree, [&](const Group& node) {
    int i = 0;
    if (const Group* parent = tree.parentOf(node)) {
      const double top = parent->lambda;
      while (i < L && !(levels[i] <= top)) ++i;
    }
    for (; i < L && levels[i] >= node.lambda; ++i) {
      pred.beta.push_back(node.beta + (levels[i] - node.lambda) * node.slope);
      pred.lambda.push_back(levels[i]);
      pred.slope.push_back(node.slope);
      pred.idown.push_back(node.idown);
      pred.iup.push_back(node.idown + node.ngroups - 1);
    }
  });
  return pred;
}

}  // namespace nosplit
}  // namespace kelto
