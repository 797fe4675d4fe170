// The entries of the no-split path: noSplit (path and predictions) and
// noSplitcv (test error of one training/test split).
#include <string>
#include <vector>

#include "cv/error_cv.h"
#include "interface/entries.h"
#include "interface/guard.h"
#include "interface/options.h"
#include "interface/predictions.h"
#include "interface/result.h"
#include "nosplit/table.h"
#include "nosplit/tree.h"
#include "weights/weights.h"

namespace {

// The checks that keep the engine inside its inputs, made before any work.
void checkInputs(kelto::Scheme scheme, const kelto::RealVector& means,
                 const kelto::RealVector& variances,
                 const kelto::IntVector& sizes, double gamma,
                 const kelto::RealMatrix& W, const kelto::RealVector& lambdas) {
  // Lengths come first: requireCountSum, requireFinite and requireSizes below read K entries
  // through raw pointers, and K is taken from the means alone. A sizes vector shorter than the
  // means has to be refused here, before requireCountSum walks it.
  const int K = means.size;
  kelto::requireSchemeInputs(scheme, K, sizes.size, variances.size, W);
  kelto::requireCountSum(sizes.data, K);
  kelto::requireFinite(means.data, K, "means");
  kelto::requireSizes(sizes.data, K);
  kelto::requireSchemeValues(scheme, K, gamma, variances.data, W);
  kelto::requireFinite(lambdas.data, lambdas.size, "lambdalist");
}

}  // namespace

SEXP noSplit(SEXP means, SEXP variances, SEXP sizes, SEXP options) {
  return kelto::runEntry([&]() -> SEXP {
    kelto::Shield shield;
    kelto::RealVector m = kelto::asRealVector(means, shield);
    kelto::RealVector v = kelto::asRealVector(variances, shield);
    kelto::IntVector n = kelto::asIntVector(sizes, shield);
    kelto::OptionList opts(options, shield);
    std::string weights = opts.getString("weights");
    double gamma = opts.getDouble("gamma");
    bool verbose = opts.getBool("verbose");
    kelto::RealMatrix W = opts.getMatrix("W");
    kelto::RealVector lambdas = opts.getRealVector("lambdalist");
    // The value is dropped because no step of this path takes an epsilon; only the lookup itself
    // happens.
    opts.getDouble("epsilon");
    const int threads = kelto::threadCount(opts);

    const int K = m.size;
    kelto::Scheme scheme = kelto::parseScheme(weights);
    // This must stay ahead of calculateSlope and maketree, which get bare pointers and counts and
    // so rely on the lengths and values having been checked.
    checkInputs(scheme, m, v, n, gamma, W, lambdas);

    if (verbose) {
      kelto::console("Starting on %i groups \n", K);
      kelto::console("gamma = %f \n", gamma);
      kelto::console("Calculating Slopes");
    }
    // The scheme, gamma and W act on the path only through these slopes. maketree below sees
    // means, slopes and sizes but no weights, so a change to a weighting scheme reaches the
    // fusions through this vector alone.
    std::vector<double> slopes =
        kelto::calculateSlope(scheme,
                              kelto::weightInputs(m, v, gamma, W, threads),
                              n.data, n.size);
    if (verbose) kelto::console("Fusing groups \n");
    kelto::nosplit::FusionTree tree =
        kelto::nosplit::maketree(m.data, slopes.data(), n.data, K);

    const bool predicting = lambdas.size > 0;
    if (verbose) {
      kelto::console(predicting ? "Creating result and prediction Dataframe."
                                : "Creating result Dataframe.");
    }
    // One row per tree node. All five columns are allocated at this length before writePathTable
    // runs, because it receives bare pointers without a length and fills the R vectors in place. A
    // column added to the table needs the same row count and its own pointer in that call.
    const R_xlen_t rows = static_cast<R_xlen_t>(tree.nodes.size());
    SEXP beta = kelto::allocReal(rows, shield);
    SEXP lambda = kelto::allocReal(rows, shield);
    SEXP slope = kelto::allocReal(rows, shield);
    SEXP idown = kelto::allocInteger(rows, shield);
    SEXP iup = kelto::allocInteger(rows, shield);
    kelto::nosplit::writePathTable(tree, REAL(beta), REAL(lambda), REAL(slope),
                                   INTEGER(idown), INTEGER(iup));
    SEXP res = kelto::makeDataFrame({{"beta", beta},
                                     {"lambda", lambda},
                                     {"slope", slope},
                                     {"idown", idown},
                                     {"iup", iup}},
                                    rows, shield);
    // Predictions are worked out from the tree's records, not from the table built above, so the
    // layout of the result columns can change without affecting them. The false is the flag for
    // which withSplit passes true to the same routine. When no lambdas are given, integerZero
    // fills the slot, so the result has a second part either way.
    SEXP pred = predicting
                    ? kelto::predictionFrame(kelto::nosplit::pathRecords(tree),
                                             lambdas, false, threads, shield)
                    : kelto::integerZero(shield);
    return kelto::makePathResult(res, pred, shield);
  });
}

// Training and test data stay apart: the slopes and the tree come from means, variances and sizes
// only, and the test means and sizes are first used for computation in error_cv. The result holds
// one error per lambda, in a vector as long as lambdalist, so an empty list gives an empty vector.
SEXP noSplitcv(SEXP means, SEXP variances, SEXP sizes, SEXP testMeans,
               SEXP testSizes, SEXP options) {
  return kelto::runEntry([&]() -> SEXP {
    kelto::Shield shield;
    kelto::RealVector m = kelto::asRealVector(means, shield);
    kelto::RealVector v = kelto::asRealVector(variances, shield);
    kelto::RealVector tm = kelto::asRealVector(testMeans, shield);
    kelto::IntVector n = kelto::asIntVector(sizes, shield);
    kelto::IntVector tn = kelto::asIntVector(testSizes, shield);
    kelto::OptionList opts(options, shield);
    std::string weights = opts.getString("weights");
    double gamma = opts.getDouble("gamma");
    opts.getDouble("epsilon");
    kelto::RealMatrix W = opts.getMatrix("W");
    kelto::RealVector lambdas = opts.getRealVector("lambdalist");
    const int threads = kelto::threadCount(opts);

    const int K = m.size;
    kelto::Scheme scheme = kelto::parseScheme(weights);
    checkInputs(scheme, m, v, n, gamma, W, lambdas);
    // The test vectors describe the same K groups as the training data. Both lengths are compared
    // with K before requireTestData, which reads K entries from each.
    kelto::requireLength(tm.size, K, "test means");
    kelto::requireLength(tn.size, K, "test sizes");
    kelto::requireTestData(tm.data, tn.data, K);

    // Allocated before the slopes and the tree, so that a lack of memory for the errors shows up
    // before that work is done. error_cv later writes straight into this vector.
    SEXP err = kelto::allocReal(lambdas.size, shield);
    std::vector<double> slopes =
        kelto::calculateSlope(scheme,
                              kelto::weightInputs(m, v, gamma, W, threads),
                              n.data, n.size);
    kelto::nosplit::FusionTree tree =
        kelto::nosplit::maketree(m.data, slopes.data(), n.data, K);
    kelto::error_cv(tree, lambdas.data, lambdas.size, tm.data, tn.data,
                    REAL(err), threads);
    return err;
  });
}
