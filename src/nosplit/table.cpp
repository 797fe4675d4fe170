#include "nosplit/table.h"

namespace kelto {
namespace nosplit {

// Parents come after their children in the pool, so one backward pass
// meets every node after its parent and can number the rows of the walk as
// it goes: a subtree of n groups has 2n - 1 rows, a node's lower child
// follows it at once and its upper child after the lower child's subtree.
void writePathTable(const FusionTree& tree, double* beta, double* lambda,
                    double* slope, int* idown, int* iup) {
  std::vector<int> rows(tree.nodes.size());
  int offset = 0;
  for (int root : tree.roots) {
    rows[root] = offset;
    offset += 2 * tree.nodes[root].ngroups - 1;
  }
  for (std::size_t i = tree.nodes.size(); i-- > 0;) {
    const Group& node = tree.nodes[i];
    const int r = rows[i];
    beta[r] = node.beta;
    lambda[r] = node.lambda;
    slope[r] = node.slope;
    idown[r] = node.idown;
    iup[r] = node.idown + node.ngroups - 1;
    if (node.upper >= 0) {
      rows[node.lower] = r + 1;
      rows[node.upper] = r + 2 * tree.nodes[node.lower].ngroups;
    }
  }
}

PredictionTable predict(const FusionTree& tree, const double* levels, int L) {
  PredictionTable pred;
  walkTree(tree, [&](const Group& node, const Group* parent) {
    int i = 0;
    if (parent != nullptr) {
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
