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

std::vector<PathRecord> pathRecords(const FusionTree& tree) {
  std::vector<PathRecord> records;
  records.reserve(tree.nodes.size());
  walkTree(tree, [&](const Group& node, const Group* parent) {
    PathRecord r;
    r.beta = node.beta;
    r.lambda = node.lambda;
    r.slope = node.slope;
    r.hasTop = parent != nullptr;
    if (parent != nullptr) r.top = parent->lambda;
    r.first = node.idown - 1;
    r.count = node.ngroups;
    records.push_back(r);
  });
  return records;
}

int groupCount(const FusionTree& tree) {
  int K = 0;
  for (int root : tree.roots) K += tree.nodes[root].ngroups;
  return K;
}

}  // namespace nosplit
}  // namespace kelto
