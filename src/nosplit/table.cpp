#include "nosplit/table.h"

namespace kelto {
namespace nosplit {

// The row of every node is known without walking: a subtree of n groups
// has 2n - 1 rows, a node's lower child follows it at once and its upper
// child after the lower child's subtree. Parents come after their children
// in the pool, so one backward pass places every node, reading the pool in
// order instead of chasing links.
void writePathTable(const FusionTree& tree, double* beta, double* lambda,
                    double* slope, int* idown, int* iup) {
  const std::size_t count = tree.nodes.size();
  if (count == 0) return;
  const Group* base = tree.nodes.data();
  std::vector<std::size_t> row(count);
  std::size_t offset = 0;
  for (const Group* root : tree.roots) {
    row[root - base] = offset;
    offset += 2 * static_cast<std::size_t>(root->ngroups) - 1;
  }
  for (std::size_t i = count; i-- > 0;) {
    const Group& node = base[i];
    if (node.upper == nullptr) continue;
    row[node.lower - base] = row[i] + 1;
    row[node.upper - base] = row[i] + 2 * static_cast<std::size_t>(node.lower->ngroups);
  }
  for (std::size_t i = 0; i < count; ++i) {
    const Group& node = base[i];
    const std::size_t r = row[i];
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
    if (node.parent != nullptr) {
      const double top = node.parent->lambda;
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
