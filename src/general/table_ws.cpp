#include "general/table_ws.h"

#include <unordered_map>

namespace kelto {

using withsplit::Group;

namespace {

void addRows(const Group* node, PathColumns& out) {
  for (int k : node->members) {
    out.beta.push_back(node->beta);
    out.lambda.push_back(node->lambda);
    out.slope.push_back(node->slope);
    out.cls.push_back(k + 1);
  }
}

// The rows of one record at the listed levels of its interval: from the
// first level at or below its parent's level, while the levels stay at or
// above its own.
void addPredictions(const Group* node, const double* lambdas, int L,
                    PathColumns& out) {
  const double l = node->lambda;
  int i = 0;
  if (node->parent) {
    const double P = node->parent->lambda;
    while (i < L && !(lambdas[i] <= P)) ++i;
  }
  for (; i < L && lambdas[i] >= l; ++i) {
    for (int k : node->members) {
      out.beta.push_back(node->beta + (lambdas[i] - l) * node->slope);
      out.lambda.push_back(lambdas[i]);
      out.slope.push_back(node->slope);
      out.cls.push_back(k + 1);
    }
  }
}

}  // namespace

PathColumns tree2listWS(const std::vector<Group*>& finals) {
  std::size_t rows = 0;
  for (Group* f : finals)
    walkPathWS(f, [&](const Group* node) { rows += node->members.size(); });
  PathColumns out;
  out.beta.reserve(rows);
  out.lambda.reserve(rows);
  out.slope.reserve(rows);
  out.cls.reserve(rows);
  for (Group* f : finals)
    walkPathWS(f, [&](const Group* node) { addRows(node, out); });
  return out;
}

PathColumns predictWS(const std::vector<Group*>& finals, const double* lambdas,
                      int L) {
  PathColumns out;
  for (Group* f : finals)
    walkPathWS(f, [&](const Group* node) {
      addPredictions(node, lambdas, L, out);
    });
  return out;
}

// The walk reaches a record's successor before the record itself (a node
// comes before everything below it, and a split cluster is entered from its
// upper part), so every parent has its row when its children are met.
NodeColumns pathNodesWS(const std::vector<Group*>& finals) {
  NodeColumns out;
  std::unordered_map<const Group*, int> row;
  int first = 1;
  for (Group* f : finals)
    walkPathWS(f, [&](const Group* node) {
      const int size = static_cast<int>(node->members.size());
      row.emplace(node, static_cast<int>(out.first.size()) + 1);
      out.first.push_back(first);
      out.size.push_back(size);
      out.parent.push_back(node->parent ? row.at(node->parent) : 0);
      NodeKind kind = NodeKind::Leaf;
      if (node->lower) kind = NodeKind::Fusion;
      else if (node->upper) kind = NodeKind::SplitPart;
      out.kind.push_back(static_cast<int>(kind));
      first += size;
    });
  return out;
}

}  // namespace kelto
