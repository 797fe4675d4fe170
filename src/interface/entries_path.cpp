// pathValues and pathErrors: the values of a finished path that the R layer
// keeps as flat arrays (see path/values.h). Internal routines of the R
// functions; everything they read is checked first, so that no input makes
// them read or write outside their vectors.
#include <string>

#include "interface/entries.h"
#include "interface/guard.h"
#include "interface/options.h"
#include "interface/path_input.h"
#include "interface/result.h"
#include "path/finish.h"
#include "path/values.h"

namespace {

using kelto::Failure;

// The list's element of that name; R_NilValue when it has none and it may
// be missing.
SEXP element(SEXP list, const char* name, bool optional = false) {
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  if (TYPEOF(list) == VECSXP && TYPEOF(names) == STRSXP) {
    for (R_xlen_t i = 0; i < XLENGTH(list); ++i)
      if (std::string(CHAR(STRING_ELT(names, i))) == name)
        return VECTOR_ELT(list, i);
  }
  if (optional) return R_NilValue;
  throw Failure(std::string("path: no element \"") + name + "\"");
}

const double* doubles(SEXP x, R_xlen_t n, const char* name) {
  if (TYPEOF(x) != REALSXP || XLENGTH(x) != n)
    throw Failure(std::string("path: \"") + name + "\" must be " +
                  std::to_string(n) + " doubles");
  return REAL_RO(x);
}

const int* ints(SEXP x, R_xlen_t n, const char* name) {
  if (TYPEOF(x) != INTSXP || (n >= 0 && XLENGTH(x) != n))
    throw Failure(std::string("path: \"") + name + "\" must be " +
                  std::to_string(n) + " integers");
  return INTEGER_RO(x);
}

}  // namespace

// Reads the path object and checks that every index it holds points inside
// its vectors.
kelto::FlatPath kelto::readPath(SEXP p) {
  kelto::FlatPath path;
  SEXP K = element(p, "K");
  if (Rf_length(K) != 1 || !(TYPEOF(K) == INTSXP || TYPEOF(K) == REALSXP))
    throw Failure("path: \"K\" must be one number");
  const double k = Rf_asReal(K);
  if (!(k >= 1 && k <= 2147483647.0)) throw Failure("path: bad \"K\"");
  path.K = static_cast<int>(k);
  SEXP start = element(p, "start");
  if (TYPEOF(start) != REALSXP || XLENGTH(start) > 2147483647)
    throw Failure("path: \"start\" must be doubles");
  const R_xlen_t n = XLENGTH(start);
  path.nodes = static_cast<int>(n);
  path.start = REAL_RO(start);
  path.beta = doubles(element(p, "beta"), n, "beta");
  path.slope = doubles(element(p, "slope"), n, "slope");
  path.parent = ints(element(p, "parent"), n, "parent");
  path.first = ints(element(p, "first"), n, "first");
  path.size = ints(element(p, "size"), n, "size");
  SEXP members = element(p, "members", true);
  R_xlen_t span = path.K;
  if (members != R_NilValue) {
    path.members = ints(members, -1, "members");
    span = XLENGTH(members);
    for (R_xlen_t i = 0; i < span; ++i)
      if (path.members[i] < 1 || path.members[i] > path.K)
        throw Failure("path: a member lies outside 1..K");
  }
  for (R_xlen_t i = 0; i < n; ++i) {
    if (path.parent[i] < 0 || path.parent[i] > n)
      throw Failure("path: a parent lies outside the nodes");
    if (path.size[i] < 1 || path.first[i] < 1 ||
        static_cast<R_xlen_t>(path.first[i]) - 1 + path.size[i] > span)
      throw Failure("path: a node's members lie outside the member list");
  }
  return path;
}

kelto::RealVector kelto::readLevels(SEXP levels, kelto::Shield& shield) {
  kelto::RealVector v = kelto::asRealVector(levels, shield);
  for (int j = 0; j < v.size; ++j)
    if (!(v.data[j] == v.data[j]) || (j > 0 && !(v.data[j - 1] < v.data[j])))
      throw Failure("levels must be increasing numbers");
  return v;
}

namespace {

// NULL, or one value per node.
const double* readNodeValues(SEXP values, const kelto::FlatPath& p) {
  return values == R_NilValue ? nullptr : doubles(values, p.nodes, "node values");
}

// The nodes' kinds (0 a group, 1 a fusion, 2 a split part), or null for a
// fusion tree, which has none.
const int* readKinds(SEXP path, const kelto::FlatPath& p) {
  SEXP kinds = element(path, "kind", true);
  if (kinds == R_NilValue) return nullptr;
  const int* kind = ints(kinds, p.nodes, "kind");
  for (int i = 0; i < p.nodes; ++i)
    if (kind[i] < 0 || kind[i] > 2) throw Failure("path: bad \"kind\"");
  return kind;
}

}  // namespace

SEXP pathValues(SEXP path, SEXP levels, SEXP rows, SEXP withClusters,
                SEXP nodeValues, SEXP threads) {
  return kelto::runEntry([&]() -> SEXP {
    kelto::Shield shield;
    const kelto::FlatPath p = kelto::readPath(path);
    const double* nodeValue = readNodeValues(nodeValues, p);
    const kelto::RealVector lv = kelto::readLevels(levels, shield);
    const int* rowOf = nullptr;
    if (rows != R_NilValue) {
      rowOf = ints(rows, p.K, "rows");
      for (int i = 0; i < p.K; ++i)
        if (rowOf[i] < 1 || rowOf[i] > p.K)
          throw Failure("rows must lie in 1..K");
    }
    const bool clusters = Rf_asLogical(withClusters) == TRUE;
    const int team = kelto::threadCount(threads, shield);
    const R_xlen_t cells = static_cast<R_xlen_t>(p.K) * lv.size;
    SEXP values = kelto::allocReal(cells, shield);
    SEXP numbers = clusters ? kelto::allocInteger(cells, shield) : R_NilValue;
    kelto::pathValues(p, lv.data, lv.size, rowOf, REAL(values),
                      clusters ? INTEGER(numbers) : nullptr, nodeValue, team);
    return kelto::makeList({{"beta", values}, {"cluster", numbers}}, shield);
  });
}

SEXP pathErrors(SEXP path, SEXP levels, SEXP testMeans, SEXP testSizes,
                SEXP nodeValues, SEXP threads) {
  return kelto::runEntry([&]() -> SEXP {
    kelto::Shield shield;
    const kelto::FlatPath p = kelto::readPath(path);
    const double* nodeValue = readNodeValues(nodeValues, p);
    const kelto::RealVector lv = kelto::readLevels(levels, shield);
    const kelto::RealVector tm = kelto::asRealVector(testMeans, shield);
    const kelto::RealVector tn = kelto::asRealVector(testSizes, shield);
    kelto::requireLength(tm.size, p.K, "test means");
    kelto::requireLength(tn.size, p.K, "test sizes");
    const int team = kelto::threadCount(threads, shield);
    SEXP err = kelto::allocReal(lv.size, shield);
    kelto::pathErrors(p, lv.data, lv.size, tm.data, tn.data, REAL(err),
                      nodeValue, team);
    return err;
  });
}

SEXP nodeMeans(SEXP path, SEXP means, SEXP sizes) {
  return kelto::runEntry([&]() -> SEXP {
    kelto::Shield shield;
    const kelto::FlatPath p = kelto::readPath(path);
    const kelto::RealVector m = kelto::asRealVector(means, shield);
    const kelto::RealVector n = kelto::asRealVector(sizes, shield);
    kelto::requireLength(m.size, p.K, "means");
    kelto::requireLength(n.size, p.K, "sizes");
    SEXP out = kelto::allocReal(p.nodes, shield);
    kelto::nodeMeans(p, m.data, n.data, REAL(out));
    return out;
  });
}

SEXP pathFinish(SEXP path) {
  return kelto::runEntry([&]() -> SEXP {
    kelto::Shield shield;
    const kelto::FlatPath p = kelto::readPath(path);
    const int* kind = readKinds(path, p);
    std::vector<double> start(p.start, p.start + p.nodes);
    std::vector<double> beta(p.beta, p.beta + p.nodes);
    std::vector<double> slope(p.slope, p.slope + p.nodes);
    std::vector<int> parent;
    std::vector<char> dropped;
    const kelto::PathEvents events =
        kelto::finishPath(p, kind, start, beta, slope, parent, dropped);
    std::vector<int> kept(dropped.begin(), dropped.end());
    for (int& k : kept) k = !k;
    return kelto::makeList(
        {{"start", kelto::copyReal(start, shield)},
         {"beta", kelto::copyReal(beta, shield)},
         {"slope", kelto::copyReal(slope, shield)},
         {"parent", kelto::copyInteger(parent, shield)},
         {"kept", kelto::copyInteger(kept, shield)},
         {"lambda", kelto::copyReal(events.lambda, shield)},
         {"fusions", kelto::copyInteger(events.fusions, shield)},
         {"splits", kelto::copyInteger(events.splits, shield)},
         {"nclusters", kelto::copyInteger(events.nclusters, shield)}},
        shield);
  });
}

SEXP clusterResidues(SEXP path, SEXP leafTotals, SEXP pulls) {
  return kelto::runEntry([&]() -> SEXP {
    kelto::Shield shield;
    const kelto::FlatPath p = kelto::readPath(path);
    const int* kind = readKinds(path, p);
    const double* total = doubles(leafTotals, p.K, "totals");
    const double* pull = doubles(pulls, p.nodes, "pulls");
    SEXP out = kelto::allocReal(p.nodes, shield);
    kelto::clusterResidues(p, kind, total, pull, REAL(out));
    return out;
  });
}
