// withSplit and Splitcv: the general path, under which a fused cluster may
// split again, returned as its path table or scored on test data.
#include <climits>
#include <string>
#include <vector>

#include "cv/error_cv_ws.h"
#include "general/ktgeneral.h"
#include "general/table_ws.h"
#include "interface/entries.h"
#include "interface/guard.h"
#include "interface/options.h"
#include "interface/predictions.h"
#include "interface/result.h"
#include "weights/weights.h"

namespace {

using kelto::RealMatrix;
using kelto::RealVector;

struct GeneralOptions {
  std::string weights;
  double gamma = 0;
  RealMatrix W;
  RealVector lambdas;
  bool verbose = false;
  int mxSplitSize = 0;
  double epsilon = 0;
  // Optional: also return the path's records ("nodes"), so that the caller
  // can follow the path without reading it back from the table.
  bool nodes = false;
  int threads = 1;
  // Optional: the relative tolerance of the checks that find split levels
  // exactly (0 when absent: the flow networks' checks, with "epsilon").
  double tolerance = 0;
};

// Both entries read the same keys in the same order.
GeneralOptions readOptions(const kelto::OptionList& opts) {
  GeneralOptions o;
  o.weights = opts.getString("weights");
  o.gamma = opts.getDouble("gamma");
  o.W = opts.getMatrix("W");
  o.lambdas = opts.getRealVector("lambdalist");
  o.verbose = opts.getBool("verbose");
  o.mxSplitSize = opts.getInt("mxSplitSize");
  o.epsilon = opts.getDouble("epsilon");
  o.nodes = opts.has("nodes") && opts.getBool("nodes");
  o.threads = kelto::threadCount(opts);
  if (opts.has("tolerance")) {
    o.tolerance = opts.getDouble("tolerance");
    if (!(o.tolerance > 0 && o.tolerance < 1))
      throw kelto::Failure("tolerance must be a number above 0 and below 1");
  }
  return o;
}

// What the path relies on, checked before any work: a known scheme, K
// values wherever K are read, and sizes that the leaves can hold as ints
// without any cluster's count overflowing.
kelto::Scheme checkInputs(const GeneralOptions& o, const RealVector& means,
                          const RealVector& variances,
                          const RealVector& sizes) {
  const kelto::Scheme scheme = kelto::parseScheme(o.weights);
  const int K = means.size;
  kelto::requireSchemeInputs(scheme, K, sizes.size, variances.size, o.W);
  // The leaves hold their sizes truncated to ints.
  std::vector<int> counts(static_cast<std::size_t>(K));
  for (int i = 0; i < K; ++i) {
    const double s = sizes.data[i];
    if (!(s > static_cast<double>(INT_MIN) - 1.0 &&
          s < static_cast<double>(INT_MAX) + 1.0)) {
      throw kelto::Failure("sizes: size " + std::to_string(i + 1) +
                           " is not a finite number within the range of a "
                           "32-bit integer");
    }
    counts[static_cast<std::size_t>(i)] = static_cast<int>(s);
  }
  kelto::requireCountSum(counts.data(), K);
  kelto::requireFinite(means.data, K, "means");
  kelto::requireSizes(sizes.data, K);
  kelto::requireSchemeValues(scheme, K, o.gamma, variances.data, o.W);
  kelto::requireFinite(o.lambdas.data, o.lambdas.size, "lambdalist");
  return scheme;
}

void printOpening(const GeneralOptions& o, int K, bool sixDecimals) {
  if (!o.verbose) return;
  kelto::console("Starting on %i groups with no mxflowcheck if size >= %i \n",
                 K, o.mxSplitSize);
  if (sixDecimals) {
    kelto::console("epsilon = %f \n", o.epsilon);
    kelto::console("gamma = %f \n", o.gamma);
  } else {
    kelto::console("epsilon = %.14f \n", o.epsilon);
    kelto::console("gamma = %.14f \n", o.gamma);
  }
}

SEXP dataFrame(const kelto::PathColumns& c, kelto::Shield& shield) {
  SEXP beta = kelto::copyReal(c.beta, shield);
  SEXP lambda = kelto::copyReal(c.lambda, shield);
  SEXP slope = kelto::copyReal(c.slope, shield);
  SEXP cls = kelto::copyInteger(c.cls, shield);
  return kelto::makeDataFrame(
      {{"beta", beta}, {"lambda", lambda}, {"slope", slope}, {"class", cls}},
      static_cast<R_xlen_t>(c.size()), shield);
}

SEXP nodeFrame(const kelto::NodeColumns& c, kelto::Shield& shield) {
  SEXP first = kelto::copyInteger(c.first, shield);
  SEXP size = kelto::copyInteger(c.size, shield);
  SEXP parent = kelto::copyInteger(c.parent, shield);
  SEXP kind = kelto::copyInteger(c.kind, shield);
  return kelto::makeDataFrame(
      {{"first", first}, {"size", size}, {"parent", parent}, {"kind", kind}},
      static_cast<R_xlen_t>(c.first.size()), shield);
}

}  // namespace

SEXP withSplit(SEXP means, SEXP variances, SEXP sizes, SEXP options) {
  return kelto::runEntry([&]() -> SEXP {
    kelto::Shield shield;
    const RealVector m = kelto::asRealVector(means, shield);
    const RealVector v = kelto::asRealVector(variances, shield);
    const RealVector n = kelto::asRealVector(sizes, shield);
    const kelto::OptionList opts(options, shield);
    const GeneralOptions o = readOptions(opts);
    const kelto::Scheme scheme = checkInputs(o, m, v, n);
    const int K = m.size;
    const int L = o.lambdas.size;
    printOpening(o, K, false);

    if (K == 0) {
      const kelto::PathColumns none;
      SEXP res = dataFrame(none, shield);
      SEXP pred = L > 0 ? dataFrame(none, shield) : kelto::integerZero(shield);
      if (o.nodes) {
        return kelto::makePathResult(
            res, pred, nodeFrame(kelto::NodeColumns(), shield), shield);
      }
      return kelto::makePathResult(res, pred, shield);
    }

    kelto::KTGeneral driver(m.data, K, n.data, v.data, scheme, o.gamma,
                            o.W.data, o.W.nrow, o.mxSplitSize, o.verbose,
                            o.epsilon, o.tolerance, o.threads);
    // Normally one cluster is left; blocks of groups that no weight joins
    // stay apart, and each one's records are listed in turn.
    const std::vector<kelto::withsplit::Group*> finals = driver.finalGroups();
    if (o.verbose) kelto::console("Recovering solution from tree\n");
    if (o.verbose) {
      kelto::console(L > 0 ? "Creating result and prediction Dataframe. \n"
                           : "Creating result Dataframe. \n");
    }
    SEXP res = dataFrame(kelto::tree2listWS(finals), shield);
    SEXP pred = L > 0 ? kelto::predictionFrame(kelto::pathRecordsWS(finals),
                                               o.lambdas, true, o.threads, shield)
                      : kelto::integerZero(shield);
    SEXP result = o.nodes ? kelto::makePathResult(
                                res, pred, nodeFrame(kelto::pathNodesWS(finals), shield),
                                shield)
                          : kelto::makePathResult(res, pred, shield);
    if (o.verbose) kelto::console("Deleting the tree \n");
    driver.delete_tree(driver.GetFinalGroup());
    return result;
  });
}

SEXP Splitcv(SEXP means, SEXP variances, SEXP sizes, SEXP testMeans,
             SEXP testSizes, SEXP options) {
  return kelto::runEntry([&]() -> SEXP {
    kelto::Shield shield;
    const RealVector m = kelto::asRealVector(means, shield);
    const RealVector v = kelto::asRealVector(variances, shield);
    const RealVector tm = kelto::asRealVector(testMeans, shield);
    const RealVector n = kelto::asRealVector(sizes, shield);
    const RealVector tn = kelto::asRealVector(testSizes, shield);
    const kelto::OptionList opts(options, shield);
    const GeneralOptions o = readOptions(opts);
    const kelto::Scheme scheme = checkInputs(o, m, v, n);
    const int K = m.size;
    kelto::requireLength(tm.size, K, "test means");
    kelto::requireLength(tn.size, K, "test sizes");
    kelto::requireTestData(tm.data, tn.data, K);
    const int L = o.lambdas.size;

    SEXP err = kelto::allocReal(L, shield);
    printOpening(o, K, true);
    if (K == 0) return err;

    kelto::KTGeneral driver(m.data, K, n.data, v.data, scheme, o.gamma,
                            o.W.data, o.W.nrow, o.mxSplitSize, o.verbose,
                            o.epsilon, o.tolerance, o.threads);
    if (o.verbose) kelto::console("Calculating cv error. \n");
    // Every final cluster is scored: a path that ends in several blocks
    // still fits every group.
    kelto::error_cv_ws(driver.finalGroups(), o.lambdas.data, L, tm.data,
                       tn.data, REAL(err), o.threads);
    if (o.verbose) kelto::console("Deleting the tree \n");
    driver.delete_tree(driver.GetFinalGroup());
    return err;
  });
}
