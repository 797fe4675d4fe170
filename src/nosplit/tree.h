// The fusion tree of the no-split path.
//
// Leaves are the input groups at level 0; an inner node is the cluster that
// two neighbouring clusters form where their coefficient lines meet. All
// nodes live in one pool owned by FusionTree (at most 2K - 1 of them, reserved
// up front so that the links between them stay valid), which frees the whole
// tree at once, also when an error or an interrupt unwinds the entry.
#pragma once

#include <vector>

#include "host/large_pages.h"

namespace kelto {
namespace nosplit {

struct Group {
  Group(double beta, double lambda, double slope, int idown)
      : slope(slope), beta(beta), lambda(lambda), idown(idown) {}

  double slope = 0.0;
  double beta = 0.0;    // coefficient at `lambda`
  double lambda = 0.0;  // level at which the node came into being
  int idown = 1;        // 1-based position of its lowest group
  int ngroups = 1;      // input groups in the cluster
  // Pool indices of the two clusters that formed it; -1 for a leaf.
  int lower = -1;
  int upper = -1;
};

struct FusionTree {
  // Leaves first, in group order, then every fusion in the order it
  // happened: a node always comes after its children.
  std::vector<Group, LargePageAllocator<Group>> nodes;
  // Pool indices of the clusters left when no event is pending, in list
  // order. One root when every group fused; more when some neighbours'
  // lines never meet.
  std::vector<int> roots;
};

// The level at which the lines of a and b meet.
double getlambda(const Group& a, const Group& b);

// Builds the tree of K groups given in increasing order of mean. The sizes
// must be such that no sum of them overflows an int (the entries check it).
FusionTree maketree(const double* means, const double* slopes,
                    const int* sizes, int K);

// Calls visit(node, parent) for every node in walk order, parent being null
// for a root: each root in list order, every node before its descendants, a
// lower subtree before the upper one. Iterative, since prefused chains make
// the tree as deep as it is wide.
template <class Visit>
void walkTree(const FusionTree& tree, Visit&& visit) {
  struct Step {
    int node;
    int parent;
  };
  std::vector<Step> stack;
  for (int root : tree.roots) {
    stack.push_back(Step{root, -1});
    while (!stack.empty()) {
      const Step step = stack.back();
      stack.pop_back();
      const Group& node = tree.nodes[step.node];
      visit(node, step.parent >= 0 ? &tree.nodes[step.parent] : nullptr);
      if (node.upper >= 0) {
        stack.push_back(Step{node.upper, step.node});
        stack.push_back(Step{node.lower, step.node});
      }
    }
  }
}

}  // namespace nosplit
}  // namespace kelto
