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

std::vector<PathRecord> pathRecordsWS(const std::vector<Group*>& finals) {
  std::vector<PathRecord> records;
  for (Group* f : finals)
    walkPathWS(f, [&](const Group* node) {
      PathRecord r;
      r.beta = node->beta;
      r.lambda = node->lambda;
      r.slope = node->slope;
      r.hasTop = node->parent != nullptr;
      if (node->parent) r.top = node->parent->lambda;
      r.count = static_cast<int>(node->members.size());
      r.members = node->members.data();
      records.push_back(r);
    });
  return records;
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
