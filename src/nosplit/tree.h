// The fusion tree of the no-split path.
//
// Leaves are the input groups at level 0; an inner node is the cluster that
// two neighbouring clusters form where their coefficient lines meet. All
// nodes live in one pool owned by FusionTree (at most 2K - 1 of them, reserved
// up front so that the links between them stay valid), which frees the whole
// tree at once, also when an error or an interrupt unwinds the entry.
#pragma once

#include <vector>

#include "nosplit/large_pages.h"

namespace kelto {
namespace nosplit {

struct Group {
  Group(double beta, double lambda, double slope, int nbind, int idown)
      : nbind(nbind), idown(idown), slope(slope), beta(beta), lambda(lambda) {}

  int nbind = 1;    // observations in the cluster
  int ngroups = 1;  // input groups in the cluster
  int idown = 1;    // 1-based position of its lowest group
  double slope = 0.0;
  double beta = 0.0;    // coefficient at `lambda`
  double lambda = 0.0;  // level at which the node came into being
  Group* upper = nullptr;
  Group* lower = nullptr;
  Group* parent = nullptr;
  int row = 0;  // its row in the path table (walk order)

  // Coefficient at level l while the cluster exists.
  double at(double l) const { return beta + (l - lambda) * slope; }
};

struct FusionTree {
  // Leaves first, in group order, then every fusion in the order it
  // happened: a node always comes after its children.
  std::vector<Group, LargePageAllocator<Group>> nodes;
  // The clusters left when no event is pending, in list order. One root when
  // every group fused; more when some neighbours' lines never meet.
  std::vector<Group*> roots;
};

// The level at which the lines of a and b meet.
double getlambda(const Group& a, const Group& b);

// Builds the tree of K groups given in increasing order of mean. The sizes
// must be such that no sum of them overflows an int (the entries check it).
FusionTree maketree(const double* means, const double* slopes,
                    const int* sizes, int K);

// Calls visit(node) for every node in walk order: each root in list order,
// every node before its descendants, a lower subtree before the upper one.
// Iterative, since prefused chains make the tree as deep as it is wide.
template <class Visit>
void walkTree(const FusionTree& tree, Visit&& visit) {
  std::vector<const Group*> stack;
  for (const Group* root : tree.roots) {
    stack.push_back(root);
    while (!stack.empty()) {
      const Group* node = stack.back();
      stack.pop_back();
      visit(*node);
      if (node->upper != nullptr) {
        stack.push_back(node->upper);
        stack.push_back(node->lower);
      }
    }
  }
}

}  // namespace nosplit
}  // namespace kelto
