#include "general/table_ws.h"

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

}  // namespace kelto
