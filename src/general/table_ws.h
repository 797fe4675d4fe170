// The path table of the general path: one row per member of every record
// reached from the final cluster(s); the same records for the evaluations at
// listed levels.
#pragma once

#include <cstddef>
#include <vector>

#include "evaluation/levels.h"
#include "general/group.h"

namespace kelto {

// Columns "beta", "lambda", "slope", "class" (1-based input position).
struct PathColumns {
  std::vector<double> beta;
  std::vector<double> lambda;
  std::vector<double> slope;
  std::vector<int> cls;
  std::size_t size() const { return cls.size(); }
};

// Calls visit(node) for every record reached from `final`, each once: a node
// before everything below it, its upper side before its lower side. A split
// cluster is entered from its upper part only.
template <class Visit>
void walkPathWS(withsplit::Group* final, Visit&& visit);

// The path table of the records reached from each final cluster in turn.
PathColumns tree2listWS(const std::vector<withsplit::Group*>& finals);

// Every record reached from each final cluster in turn, in walk order, over
// its members, in force up to its parent's level (a final cluster: from its
// level upwards). The records point into the clusters' member lists.
std::vector<PathRecord> pathRecordsWS(
    const std::vector<withsplit::Group*>& finals);

// One row per record, in the order of the path table's walk: where its rows
// begin in the path table (1-based), how many members it has, the row of the
// record it became (0 for a final cluster: for a cluster that split, its
// upper part) and how it was made.
enum class NodeKind { Leaf = 0, Fusion = 1, SplitPart = 2 };
struct NodeColumns {
  std::vector<int> first;
  std::vector<int> size;
  std::vector<int> parent;
  std::vector<int> kind;
};
NodeColumns pathNodesWS(const std::vector<withsplit::Group*>& finals);

template <class Visit>
void walkPathWS(withsplit::Group* final, Visit&& visit) {
  // An explicit stack: upper chains can be as long as the path.
  std::vector<withsplit::Group*> stack{final};
  while (!stack.empty()) {
    withsplit::Group* node = stack.back();
    stack.pop_back();
    visit(node);
    if (node->lower) stack.push_back(node->lower);
    withsplit::Group* up = node->upper;
    if (up && up->parent2 != node) stack.push_back(up);
  }
}

}  // namespace kelto
