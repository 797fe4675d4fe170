// pathValues and pathErrors: the values of a finished path that the R layer
// keeps as flat arrays (see path/values.h); the path object of a fusion tree,
// its settling, and the group summaries a path is fitted to. Internal
// routines of the R functions; everything they read is checked first, so
// that no input makes them read or write outside their vectors.
#include <algorithm>
#include <cstring>
#include <string>

#include "interface/entries.h"
#include "interface/guard.h"
#include "interface/options.h"
#include "interface/path_input.h"
#include "interface/result.h"
#include "path/finish.h"
#include "path/groups.h"
#include "path/tree.h"
#include "path/values.h"

namespace {

using kelto::Failure;

// The list's element of that name; R_NilValue when it has none and it may
// be missing.
SEXP element(SEXP list, const char* name, bool optional = false) {
  // A list without names has NULL here, which fails the type test and is handled like a missing
  // element. With duplicate names the first match wins.
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  if (TYPEOF(list) == VECSXP && TYPEOF(names) == STRSXP) {
    for (R_xlen_t i = 0; i < XLENGTH(list); ++i)
      if (std::strcmp(CHAR(STRING_ELT(names, i)), name) == 0)
        return VECTOR_ELT(list, i);
  }
  // An element that is present but NULL also comes back as R_NilValue, so callers treat both cases
  // alike.
  if (optional) return R_NilValue;
  throw Failure(std::string("path: no element \"") + name + "\"");
}

// Demands the exact type instead of converting, so the returned pointer goes into x itself and
// stays valid as long as x does. An integer vector is refused even if its values would fit.
const double* doubles(SEXP x, R_xlen_t n, const char* name) {
  if (TYPEOF(x) != REALSXP || XLENGTH(x) != n)
    throw Failure(std::string("path: \"") + name + "\" must be " +
                  std::to_string(n) + " doubles");
  return REAL_RO(x);
}

// A negative n leaves the length free, as readPath needs for the member list; otherwise the rules
// are those of doubles.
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
  // Written as a negated range so that NaN and NA fail as well. A fraction is cut off by the cast
  // below: 3.7 becomes 3.
  if (!(k >= 1 && k <= 2147483647.0)) throw Failure("path: bad \"K\"");
  path.K = static_cast<int>(k);
  SEXP start = element(p, "start");
  // The number of nodes is stored as an int, so a longer vector must be refused before the cast.
  // The other node vectors are then held to this same length.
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
  // Without a member list a node's members are the positions 1..K themselves, so K bounds its
  // range; with one, the list's length does.
  R_xlen_t span = path.K;
  if (members != R_NilValue) {
    path.members = ints(members, -1, "members");
    span = XLENGTH(members);
    // Once these values are known to lie in 1..K, they can index any vector with one entry per
    // group.
    for (R_xlen_t i = 0; i < span; ++i)
      if (path.members[i] < 1 || path.members[i] > path.K)
        throw Failure("path: a member lies outside 1..K");
  }
  for (R_xlen_t i = 0; i < n; ++i) {
    // 0 is accepted beside 1..n, so a reader has to test for it before using a parent as an index.
    // NA is the smallest int and fails as negative.
    if (path.parent[i] < 0 || path.parent[i] > n)
      throw Failure("path: a parent lies outside the nodes");
    // With K = 6 and no member list, first 3 and size 4 reach 3 - 1 + 4 = 6 and pass, while size 5
    // reaches 7 and fails. The sum is taken in R_xlen_t because two large ints could overflow.
    if (path.size[i] < 1 || path.first[i] < 1 ||
        static_cast<R_xlen_t>(path.first[i]) - 1 + path.size[i] > span)
      throw Failure("path: a node's members lie outside the member list");
  }
  return path;
}

// An empty vector passes.
kelto::RealVector kelto::readLevels(SEXP levels, kelto::Shield& shield) {
  kelto::RealVector v = kelto::asRealVector(levels, shield);
  // NaN is the one value unequal to itself, which the first test uses. The second is strict, so 0,
  // 0.5, 0.5 is refused for its repeated level.
  for (int j = 0; j < v.size; ++j)
    if (!(v.data[j] == v.data[j]) || (j > 0 && !(v.data[j - 1] < v.data[j])))
      throw Failure("levels must be increasing numbers");
  return v;
}

namespace {

// NULL, or one value per node.
const double* readNodeValues(SEXP values, const kelto::FlatPath& p) {
  // The exact length matters because the engine gets only the bare pointer, with p.nodes as its
  // implied length.
  return values == R_NilValue ? nullptr : doubles(values, p.nodes, "node values");
}

// The nodes' kinds (0 a group, 1 a fusion, 2 a split part), or null for a
// fusion tree, which has none.
const int* readKinds(SEXP path, const kelto::FlatPath& p) {
  // treePathObject stores NULL under this name, which reads the same as having no such element.
  SEXP kinds = element(path, "kind", true);
  if (kinds == R_NilValue) return nullptr;
  const int* kind = ints(kinds, p.nodes, "kind");
  for (int i = 0; i < p.nodes; ++i)
    if (kind[i] < 0 || kind[i] > 2) throw Failure("path: bad \"kind\"");
  return kind;
}

// The held-out group means and sizes, by position.
struct TestData {
  kelto::RealVector means, sizes;
};

// Both vectors are matched to the path's groups by position, so each must hold exactly K entries.
TestData readTestData(SEXP testMeans, SEXP testSizes, int K,
                      kelto::Shield& shield) {
  TestData test{kelto::asRealVector(testMeans, shield),
                kelto::asRealVector(testSizes, shield)};
  kelto::requireLength(test.means.size, K, "test means");
  kelto::requireLength(test.sizes.size, K, "test sizes");
  return test;
}

}  // namespace

// Checks all its arguments before allocating, then lets the engine function of the same name fill
// the matrix cells. The kelto:: prefix on the inner call is what selects the engine function
// instead of this entry.
SEXP pathValues(SEXP path, SEXP levels, SEXP rows, SEXP withClusters,
                SEXP nodeValues, SEXP threads) {
  return kelto::runEntry([&]() -> SEXP {
    kelto::Shield shield;
    const kelto::FlatPath p = kelto::readPath(path);
    // Null unless the caller gives one value per node, for instance the result of nodeMeans.
    const double* nodeValue = readNodeValues(nodeValues, p);
    const kelto::RealVector lv = kelto::readLevels(levels, shield);
    const int* rowOf = nullptr;
    // NULL leaves rowOf null. Otherwise the values serve as row indexes for writing, so one
    // outside 1..K would put a cell outside the result.
    if (rows != R_NilValue) {
      rowOf = ints(rows, p.K, "rows");
      for (int i = 0; i < p.K; ++i)
        if (rowOf[i] < 1 || rowOf[i] > p.K)
          throw Failure("rows must lie in 1..K");
    }
    // NA counts as no, since only an exact TRUE turns the cluster numbers on.
    const bool clusters = Rf_asLogical(withClusters) == TRUE;
    const int team = kelto::threadCount(threads, shield);
    // Widened before multiplying: 100000 groups at 30000 levels are 3e9 cells, more than an int
    // holds.
    const R_xlen_t cells = static_cast<R_xlen_t>(p.K) * lv.size;
    SEXP values = kelto::allocReal(cells, shield);
    // When not wanted, this stays NULL in the result and the engine gets a null pointer in its
    // place.
    SEXP numbers = clusters ? kelto::allocInteger(cells, shield) : R_NilValue;
    kelto::pathValues(p, lv.data, lv.size, rowOf, REAL(values),
                      clusters ? INTEGER(numbers) : nullptr, nodeValue, team);
    return kelto::makeList({{"beta", values}, {"cluster", numbers}}, shield);
  });
}

// Gives one test error per level, using either the path's own lines or, when nodeValues is given,
// those values for the nodes.
SEXP pathErrors(SEXP path, SEXP levels, SEXP testMeans, SEXP testSizes,
                SEXP nodeValues, SEXP threads) {
  return kelto::runEntry([&]() -> SEXP {
    kelto::Shield shield;
    const kelto::FlatPath p = kelto::readPath(path);
    const double* nodeValue = readNodeValues(nodeValues, p);
    const kelto::RealVector lv = kelto::readLevels(levels, shield);
    const TestData test = readTestData(testMeans, testSizes, p.K, shield);
    const int team = kelto::threadCount(threads, shield);
    SEXP err = kelto::allocReal(lv.size, shield);
    kelto::pathErrors(p, lv.data, lv.size, test.means.data, test.sizes.data,
                      REAL(err), nodeValue, team);
    return err;
  });
}

// Gives two errors per level from a single reading of the path: `error` from the path's own lines,
// and `relaxed` with each node's value replaced by its mean over the training groups. Training and
// test vectors are both matched to the path by position.
SEXP foldErrors(SEXP path, SEXP levels, SEXP testMeans, SEXP testSizes,
                SEXP means, SEXP sizes, SEXP threads) {
  return kelto::runEntry([&]() -> SEXP {
    kelto::Shield shield;
    const kelto::FlatPath p = kelto::readPath(path);
    const kelto::RealVector lv = kelto::readLevels(levels, shield);
    const TestData test = readTestData(testMeans, testSizes, p.K, shield);
    const kelto::RealVector m = kelto::asRealVector(means, shield);
    const kelto::RealVector n = kelto::asRealVector(sizes, shield);
    kelto::requireLength(m.size, p.K, "means");
    kelto::requireLength(n.size, p.K, "sizes");
    const int team = kelto::threadCount(threads, shield);
    SEXP err = kelto::allocReal(lv.size, shield);
    // The null node values make the engine use the path's own beta and slope.
    kelto::pathErrors(p, lv.data, lv.size, test.means.data, test.sizes.data,
                      REAL(err), nullptr, team);
    // Working space only, so it is a C++ vector and not an R one. It needs one entry per node, the
    // length pathErrors expects of its node values.
    std::vector<double> refitted(static_cast<std::size_t>(p.nodes));
    kelto::nodeMeans(p, m.data, n.data, refitted.data());
    SEXP relaxed = kelto::allocReal(lv.size, shield);
    kelto::pathErrors(p, lv.data, lv.size, test.means.data, test.sizes.data,
                      REAL(relaxed), refitted.data(), team);
    return kelto::makeList({{"error", err}, {"relaxed", relaxed}}, shield);
  });
}

// The result has one double per node, the form that pathValues and pathErrors accept as
// nodeValues.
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

namespace {

// The path object with its start, beta and slope replaced: a new list
// sharing every other element, and its attributes, with `path`.
SEXP withLines(SEXP path, SEXP start, SEXP beta, SEXP slope, SEXP parent,
               kelto::Shield& shield) {
  // Allocation in R can raise an R error, which would jump over C++ destructors, so the R calls
  // are grouped inside callR. Names must be present on the path; settledPath has already run
  // readPath, which fails without them.
  return shield.keep(kelto::callR([&] {
    const R_xlen_t n = XLENGTH(path);
    // Protected by hand because the calls below may allocate before the shield takes hold of the
    // result.
    SEXP out = PROTECT(Rf_allocVector(VECSXP, n));
    SEXP names = Rf_getAttrib(path, R_NamesSymbol);
    for (R_xlen_t i = 0; i < n; ++i) {
      const std::string name = CHAR(STRING_ELT(names, i));
      SET_VECTOR_ELT(out, i, name == "start"   ? start
                             : name == "beta"  ? beta
                             : name == "slope" ? slope
                             : name == "parent" ? parent
                                                : VECTOR_ELT(path, i));
    }
    // The names come over with the attributes; until this line the new list has none.
    SHALLOW_DUPLICATE_ATTRIB(out, path);
    UNPROTECT(1);
    return out;
  }));
}

// What happened at each event: 1 fusions only, 2 splits only, 3 both, as a
// factor.
SEXP eventKinds(const kelto::PathEvents& events, kelto::Shield& shield) {
  const std::size_t n = events.lambda.size();
  std::vector<int> kind(n);
  // With 2 fusions and 0 splits the sum is 1 + 0 + 0 = 1; with 0 and 3 it is 1 + 1 + 0 = 2; with 2
  // and 3 it is 1 + 1 + 1 = 3. These codes index the level names below, so the two must keep the
  // same order.
  for (std::size_t e = 0; e < n; ++e)
    kind[e] = 1 + (events.splits[e] > 0) +
              (events.splits[e] > 0 && events.fusions[e] > 0);
  SEXP out = kelto::copyInteger(kind, shield);
  kelto::callR([&] {
    // Made on first use; an allocation that fails leaves them to the next.
    static SEXP levels = nullptr, factor = nullptr;
    // The pointers outlive this call, so the strings come from constantStrings and not from the
    // shield, whose hold ends with the entry.
    if (!levels)
      levels = kelto::constantStrings({"fusion", "split", "fusion and split"});
    if (!factor) factor = kelto::constantStrings({"factor"});
    Rf_setAttrib(out, R_LevelsSymbol, levels);
    Rf_setAttrib(out, R_ClassSymbol, factor);
    return R_NilValue;
  });
  return out;
}

}  // namespace

// Settles a path and tabulates its events. `own` is the caller's word that nobody else needs the
// old lines: treeFit passes true for vectors it has just made, pathFinish passes false because its
// path comes from R, where other variables may share it.
kelto::SettledPath kelto::settledPath(SEXP path, kelto::Shield& shield,
                                       bool own) {
  const kelto::FlatPath p = kelto::readPath(path);
  const int* kind = readKinds(path, p);
  // finishPath changes the lines while p still points into the path's own vectors, so it works on
  // copies.
  std::vector<double> start(p.start, p.start + p.nodes);
  std::vector<double> beta(p.beta, p.beta + p.nodes);
  std::vector<double> slope(p.slope, p.slope + p.nodes);
  std::vector<int> parent;
  std::vector<char> dropped;
  const kelto::PathEvents events =
      kelto::finishPath(p, kind, start, beta, slope, parent, dropped);
  SEXP settled = path;
  // Writing in place also requires an unchanged node count, since the copies go into vectors of
  // p.nodes entries. Reusing them saves four allocations and the new list.
  if (own && parent.size() == static_cast<std::size_t>(p.nodes)) {
    std::copy(start.begin(), start.end(), REAL(element(path, "start")));
    std::copy(beta.begin(), beta.end(), REAL(element(path, "beta")));
    std::copy(slope.begin(), slope.end(), REAL(element(path, "slope")));
    std::copy(parent.begin(), parent.end(), INTEGER(element(path, "parent")));
  } else {
    settled = withLines(path, kelto::copyReal(start, shield),
                        kelto::copyReal(beta, shield),
                        kelto::copyReal(slope, shield),
                        kelto::copyInteger(parent, shield), shield);
  }
  // Which nodes stay (1) or go (0); NULL when all stay, as on every tree.
  SEXP kept = R_NilValue;
  // The flags are turned round for the caller: dropped 0, 1, 0 becomes kept 1, 0, 1.
  if (std::find(dropped.begin(), dropped.end(), 1) != dropped.end()) {
    std::vector<int> stays(dropped.begin(), dropped.end());
    for (int& k : stays) k = !k;
    kept = kelto::copyInteger(stays, shield);
  }
  SEXP table = kelto::makeDataFrame(
      {{"lambda", kelto::copyReal(events.lambda, shield)},
       {"kind", eventKinds(events, shield)},
       {"fusions", kelto::copyInteger(events.fusions, shield)},
       {"splits", kelto::copyInteger(events.splits, shield)},
       {"nclusters", kelto::copyInteger(events.nclusters, shield)}},
      static_cast<R_xlen_t>(events.lambda.size()), shield);
  // The fit's levels, from 0, each with the number of clusters from it on.
  std::vector<double> levels;
  // Runs parallel to `levels`. For K = 3 and events at 0.5 and 1.2 leaving 2 and 1 clusters, the
  // levels are 0, 0.5, 1.2 and the counts 3, 2, 1. An event at 0 itself supplies the first entry,
  // so none is added; without events the result is level 0 with K clusters.
  std::vector<int> counts;
  if (events.lambda.empty() || events.lambda[0] != 0) {
    levels.push_back(0);
    counts.push_back(p.K);
  }
  levels.insert(levels.end(), events.lambda.begin(), events.lambda.end());
  counts.insert(counts.end(), events.nclusters.begin(), events.nclusters.end());
  // Filled by position, so the order must follow the fields of SettledPath.
  return {settled, table, kelto::copyReal(levels, shield),
          kelto::copyInteger(counts, shield), kept};
}

// Unlike treeFit this also returns `kept`, because a path with splits can lose nodes in settling.
SEXP pathFinish(SEXP path) {
  return kelto::runEntry([&]() -> SEXP {
    kelto::Shield shield;
    const kelto::SettledPath settled = kelto::settledPath(path, shield, false);
    return kelto::makeList({{"path", settled.path},
                            {"events", settled.events},
                            {"lambda", settled.lambda},
                            {"nclusters", settled.nclusters},
                            {"kept", settled.kept}},
                           shield);
  });
}

// Turns the columns of a fusion table into the list that readPath understands. The columns
// themselves go into the list, with only parent and size worked out here.
SEXP kelto::treePathObject(SEXP beta, SEXP lambda, SEXP slope, SEXP idown,
                           SEXP iup, int K, kelto::Shield& shield) {
  if (TYPEOF(lambda) != REALSXP || XLENGTH(lambda) > 2147483647)
    throw Failure("tree: \"lambda\" must be doubles");
  const int n = static_cast<int>(XLENGTH(lambda));
  // Called for the type and length checks alone; the vectors go into the list as they are.
  doubles(beta, n, "beta");
  doubles(slope, n, "slope");
  const int* down = ints(idown, n, "idown");
  const int* up = ints(iup, n, "iup");
  SEXP parent = kelto::allocInteger(n, shield);
  SEXP size = kelto::allocInteger(n, shield);
  // Fills parent and size from the two child columns and reports whether the links form a tree. On
  // failure both vectors are only partly meaningful, so nothing is returned.
  if (!kelto::treeLinks(down, up, n, INTEGER(parent), INTEGER(size)))
    throw Failure("tree: the path table is not a fusion tree");
  SEXP groups = shield.keep(kelto::callR([&] { return Rf_ScalarInteger(K); }));
  // A node's line starts at its fusion level, so lambda serves as `start`, and its members begin
  // at idown. With `members` NULL they are a run of neighbouring positions: idown 2 and size 3
  // stand for groups 2, 3 and 4.
  return kelto::makeList({{"K", groups},
                          {"start", lambda},
                          {"beta", beta},
                          {"slope", slope},
                          {"parent", parent},
                          {"first", idown},
                          {"size", size},
                          {"kind", R_NilValue},
                          {"members", R_NilValue}},
                         shield);
}

// Accepts any named list with the five columns, so the data frame inside a noSplit result has the
// right shape. Type and length checks are left to treePathObject.
SEXP treePath(SEXP table, SEXP groups) {
  return kelto::runEntry([&]() -> SEXP {
    kelto::Shield shield;
    SEXP lambda = element(table, "lambda");
    SEXP beta = element(table, "beta");
    SEXP slope = element(table, "slope");
    SEXP idown = element(table, "idown");
    SEXP iup = element(table, "iup");
    return kelto::treePathObject(beta, lambda, slope, idown, iup,
                                 Rf_asInteger(groups), shield);
  });
}

// Sorts the groups by mean and carries sizes and variances along in the same order. The vectors
// are returned both inside the list, for R, and one by one, so that treeFit can pass them on
// without looking them up.
kelto::SortedGroupList kelto::sortedGroupList(SEXP means, SEXP sizes,
                                              SEXP variances,
                                              kelto::Shield& shield) {
  const kelto::RealVector m = kelto::asRealVector(means, shield);
  const kelto::RealVector n = kelto::asRealVector(sizes, shield);
  const kelto::RealVector v = kelto::asRealVector(variances, shield);
  kelto::requireLength(n.size, m.size, "sizes");
  kelto::requireLength(v.size, m.size, "variances");
  // Holds 1-based positions as R expects, hence the - 1 wherever it indexes. Means 3, 1, 2 give
  // order 2, 3, 1 and sorted means 1, 2, 3.
  SEXP order = kelto::allocInteger(m.size, shield);
  int* o = INTEGER(order);
  kelto::increasingOrder(m.data, m.size, o);
  SEXP mean = kelto::allocReal(m.size, shield);
  SEXP size = kelto::allocReal(m.size, shield);
  SEXP variance = kelto::allocReal(m.size, shield);
  // Reads from the inputs and writes to new vectors, so the caller's vectors stay as they were.
  for (int i = 0; i < m.size; ++i) {
    REAL(mean)[i] = m.data[o[i] - 1];
    REAL(size)[i] = n.data[o[i] - 1];
    REAL(variance)[i] = v.data[o[i] - 1];
  }
  SEXP list = kelto::makeList({{"mean", mean},
                               {"size", size},
                               {"variance", variance},
                               {"W", R_NilValue},
                               {"order", order}},
                              shield);
  return {list, mean, size, variance, order};
}

SEXP sortedGroups(SEXP means, SEXP sizes, SEXP variances) {
  return kelto::runEntry([&]() -> SEXP {
    kelto::Shield shield;
    return kelto::sortedGroupList(means, sizes, variances, shield).list;
  });
}

// Sorts with the same increasingOrder as sortedGroupList, so values and groups are put in order by
// one rule. The input is left unchanged.
SEXP increasingValues(SEXP x) {
  return kelto::runEntry([&]() -> SEXP {
    kelto::Shield shield;
    const kelto::RealVector v = kelto::asRealVector(x, shield);
    std::vector<int> order(static_cast<std::size_t>(v.size));
    kelto::increasingOrder(v.data, v.size, order.data());
    SEXP out = kelto::allocReal(v.size, shield);
    for (int i = 0; i < v.size; ++i) REAL(out)[i] = v.data[order[i] - 1];
    return out;
  });
}

namespace {

// Observations with their 1-based group codes; once readObservations returns, every code lies in
// 1..K. The code pointer goes into the caller's R vector.
struct Observations {
  kelto::RealVector x;
  const int* code = nullptr;
  int K = 0;
};

Observations readObservations(SEXP x, SEXP g, SEXP groups,
                              kelto::Shield& shield) {
  Observations obs;
  obs.x = kelto::asRealVector(x, shield);
  obs.K = Rf_asInteger(groups);
  // K = 0 is allowed, but then only empty data pass, since no code can lie in 1..0.
  if (obs.K == NA_INTEGER || obs.K < 0) throw Failure("groups: bad count");
  obs.code = ints(g, obs.x.size, "group codes");
  // The codes index vectors of K entries when the moments are summed, so this test keeps those
  // writes inside. NA fails it as the smallest int.
  for (int i = 0; i < obs.x.size; ++i)
    if (obs.code[i] < 1 || obs.code[i] > obs.K)
      throw Failure("group codes must lie in 1..K");
  return obs;
}

// list(mean, size, variance) of the n observations x with codes g; NA the
// mean of a group without any.
SEXP momentList(const double* x, const int* g, std::size_t n, int K,
                kelto::Shield& shield) {
  SEXP size = kelto::allocInteger(K, shield);
  SEXP mean = kelto::allocReal(K, shield);
  SEXP variance = kelto::allocReal(K, shield);
  kelto::groupMoments(x, g, n, K, INTEGER(size), REAL(mean), REAL(variance));
  // Has to follow groupMoments, which writes the means. Size 0 marks the empty groups; their
  // variance is left as groupMoments sets it.
  for (int k = 0; k < K; ++k)
    if (INTEGER(size)[k] == 0) REAL(mean)[k] = NA_REAL;
  return kelto::makeList(
      {{"mean", mean}, {"size", size}, {"variance", variance}}, shield);
}

}  // namespace

SEXP groupMoments(SEXP x, SEXP g, SEXP groups) {
  return kelto::runEntry([&]() -> SEXP {
    kelto::Shield shield;
    const Observations obs = readObservations(x, g, groups, shield);
    return momentList(obs.x.data, obs.code,
                      static_cast<std::size_t>(obs.x.size), obs.K, shield);
  });
}

// Splits the observations into the held fold and the rest and summarises each part over the same K
// groups, so entry k of both parts means the same group. A group whose observations all fall in
// one part has size 0 and mean NA in the other.
SEXP foldMoments(SEXP x, SEXP g, SEXP groups, SEXP foldid, SEXP fold) {
  return kelto::runEntry([&]() -> SEXP {
    kelto::Shield shield;
    const Observations obs = readObservations(x, g, groups, shield);
    const int* id = ints(foldid, obs.x.size, "fold ids");
    // With fold ids 1, 2, 1 and fold 1, the first and third observations are held out and the
    // second trains. A fold that matches no id leaves the held part empty, with every size 0.
    const int held = Rf_asInteger(fold);
    // Each part keeps the observations in their order, so that its sums
    // add the same terms in the same order as the part's own vector would.
    std::vector<double> x0, x1;
    std::vector<int> g0, g1;
    for (int i = 0; i < obs.x.size; ++i) {
      const bool out = id[i] == held;
      (out ? x1 : x0).push_back(obs.x.data[i]);
      (out ? g1 : g0).push_back(obs.code[i]);
    }
    // The arrays stay 1-based in their codes, and K is passed on unchanged even if a part lacks
    // some groups.
    SEXP train = momentList(x0.data(), g0.data(), x0.size(), obs.K, shield);
    SEXP test = momentList(x1.data(), g1.data(), x1.size(), obs.K, shield);
    return kelto::makeList({{"train", train}, {"held", test}}, shield);
  });
}

// Hands the path, its kinds and two sets of numbers to the engine, and returns one double per
// node. A fusion tree has no kinds, so the engine then gets a null pointer for them.
SEXP clusterResidues(SEXP path, SEXP leafTotals, SEXP pulls) {
  return kelto::runEntry([&]() -> SEXP {
    kelto::Shield shield;
    const kelto::FlatPath p = kelto::readPath(path);
    const int* kind = readKinds(path, p);
    // The two lengths differ: totals come one per group, pulls one per node. Both must be doubles
    // already, as nothing is converted here.
    const double* total = doubles(leafTotals, p.K, "totals");
    const double* pull = doubles(pulls, p.nodes, "pulls");
    SEXP out = kelto::allocReal(p.nodes, shield);
    kelto::clusterResidues(p, kind, total, pull, REAL(out));
    return out;
  });
}
