#include "nosplit/table.h"

namespace kelto {
namespace nosplit {

namespace {

// Calls visit(node, row, parent) for every node, parent being null for a
// root, row the node's place in walk order (see walkTree). Parents come
// after their children in the pool, so one backward pass meets every node
// after its parent and can number the rows as it goes: a subtree of n
// groups has 2n - 1 rows, a node's lower child follows it at once and its
// upper child after the lower child's subtree. The pass reads the pool in
// order instead of chasing the walk through it.
template <class Visit>
void forEachRow(const FusionTree& tree, Visit&& visit) {
  std::vector<int> rows(tree.nodes.size());
  std::vector<int> parents(tree.nodes.size(), -1);
  int offset = 0;
  for (int root : tree.roots) {
    rows[root] = offset;
    offset += 2 * tree.nodes[root].ngroups - 1;
  }
  for (std::size_t i = tree.nodes.size(); i-- > 0;) {
    const Group& node = tree.nodes[i];
    const int r = rows[i];
    visit(node, r, parents[i] >= 0 ? &tree.nodes[parents[i]] : nullptr);
    if (node.upper >= 0) {
      rows[node.lower] = r + 1;
      rows[node.upper] = r + 2 * tree.nodes[node.lower].ngroups;
      parents[node.lower] = parents[node.upper] = static_cast<int>(i);
    }
  }
}

}  // namespace

void writePathTable(const FusionTree& tree, double* beta, double* lambda,
                    double* slope, int* idown, int* iup) {
  forEachRow(tree, [&](const Group& node, int r, const Group*) {
    beta[r] = node.beta;
    lambda[r] = node.lambda;
    slope[r] = node.slope;
    idown[r] = node.idown;
    iup[r] = node.idown + node.ngroups - 1;
  });
}

std::vector<PathRecord> pathRecords(const FusionTree& tree) {
  std::vector<PathRecord> records(tree.nodes.size());
  forEachRow(tree, [&](const Group& node, int row, const Group* parent) {
    PathRecord& r = records[row];
    r.beta = node.beta;
    r.lambda = node.lambda;
    r.slope = node.slope;
    r.hasTop = parent != nullptr;
    if (parent != nullptr) r.top = parent->lambda;
    r.first = node.idown - 1;
    r.count = node.ngroups;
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
