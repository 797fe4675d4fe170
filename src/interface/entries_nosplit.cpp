// The entries of the no-split path: noSplit (path and predictions),
// noSplitcv (test error of one training/test split) and treeFit (the path
// object of a fit to groups in any order, settled).
#include <limits>
#include <string>
#include <vector>

#include "cv/error_cv.h"
#include "interface/entries.h"
#include "interface/guard.h"
#include "interface/options.h"
#include "interface/path_input.h"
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
  // The length check comes first because the checks after it read K entries of sizes, means and
  // variances through bare pointers. In another order, a vector shorter than K would be read past
  // its end.
  const int K = means.size;
  kelto::requireSchemeInputs(scheme, K, sizes.size, variances.size, W);
  kelto::requireCountSum(sizes.data, K);
  kelto::requireFinite(means.data, K, "means");
  kelto::requireSizes(sizes.data, K);
  kelto::requireSchemeValues(scheme, K, gamma, variances.data, W);
  // The levels have a length of their own, unrelated to K, and the list may be empty: noSplit then
  // makes no predictions.
  kelto::requireFinite(lambdas.data, lambdas.size, "lambdalist");
}

}  // namespace

namespace {

// The engine's fusion tree of an entry's groups and options, with the
// levels to predict at and the thread count.
struct TreeRun {
  kelto::RealVector means;
  // The tree is built without these, so one tree serves every level asked for.
  kelto::RealVector lambdas;
  bool verbose = false;
  int threads = 1;
  kelto::nosplit::FusionTree tree;
};

// Shared by noSplit and treeFit: reads the options, checks the inputs, turns the weights into
// slopes and fuses the groups. The shield belongs to the caller, so what it keeps outlives this
// call together with the returned run. The groups are taken in the order given; treeFit sorts them
// beforehand.
TreeRun runTree(SEXP means, SEXP variances, SEXP sizes, SEXP options,
                kelto::Shield& shield) {
  TreeRun run;
  kelto::RealVector m = kelto::asRealVector(means, shield);
  kelto::RealVector v = kelto::asRealVector(variances, shield);
  kelto::IntVector n = kelto::asIntVector(sizes, shield);
  kelto::OptionList opts(options, shield);
  std::string weights = opts.getString("weights");
  double gamma = opts.getDouble("gamma");
  run.verbose = opts.getBool("verbose");
  kelto::RealMatrix W = opts.getMatrix("W");
  run.lambdas = opts.getRealVector("lambdalist");
  opts.getDouble("epsilon");
  run.threads = kelto::threadCount(opts);
  run.means = m;

  const int K = m.size;
  kelto::Scheme scheme = kelto::parseScheme(weights);
  // Must come before the slopes and the tree, which walk the same pointers by K.
  checkInputs(scheme, m, v, n, gamma, W, run.lambdas);

  if (run.verbose) {
    kelto::console("Starting on %i groups \n", K);
    kelto::console("gamma = %f \n", gamma);
    kelto::console("Calculating Slopes");
  }
  // The weighting scheme, the variances, gamma and W reach the fit only through these slopes;
  // maketree sees just means, slopes and sizes.
  std::vector<double> slopes = kelto::calculateSlope(
      scheme, kelto::weightInputs(m, v, gamma, W, run.threads), n.data,
      n.size);
  if (run.verbose) kelto::console("Fusing groups \n");
  run.tree = kelto::nosplit::maketree(m.data, slopes.data(), n.data, K);
  if (run.verbose) {
    kelto::console(run.lambdas.size > 0
                       ? "Creating result and prediction Dataframe."
                       : "Creating result Dataframe.");
  }
  return run;
}

// The tree's path table: its columns beta, lambda, slope, idown, iup.
struct PathTable {
  // Bare handles, kept alive by the shield given to pathTable, so a table must not be used after
  // that shield is gone.
  SEXP beta, lambda, slope, idown, iup;
  R_xlen_t rows;
};

// Makes one row per tree node. The five columns go through the shield as they are made, since each
// further allocation may run R's garbage collector.
PathTable pathTable(const kelto::nosplit::FusionTree& tree,
                    kelto::Shield& shield) {
  const R_xlen_t rows = static_cast<R_xlen_t>(tree.nodes.size());
  PathTable table{kelto::allocReal(rows, shield),
                  kelto::allocReal(rows, shield),
                  kelto::allocReal(rows, shield),
                  kelto::allocInteger(rows, shield),
                  kelto::allocInteger(rows, shield), rows};
  // Writes straight into the R vectors, which is why all of them are allocated at full length
  // before this call.
  kelto::nosplit::writePathTable(tree, REAL(table.beta), REAL(table.lambda),
                                 REAL(table.slope), INTEGER(table.idown),
                                 INTEGER(table.iup));
  return table;
}

// Whether no fusion level of the tree can lie below the smallest double:
// distinct means, and no two lines, however steep, crossing below it over
// the smallest gap (the R layer's first test of its fusion levels, which
// looks further only when this one fails).
bool levelsClear(const kelto::RealVector& means, SEXP slopes) {
  // With fewer than two groups there is nothing to fuse, hence no level that could be too small.
  if (means.size < 2) return true;
  // Takes the slopes of the whole path table, so fused nodes count towards the steepest line as
  // well as the groups.
  const kelto::LevelBounds bounds = kelto::levelBounds(
      means.data, means.size, REAL_RO(slopes), XLENGTH(slopes));
  // Two lines close in on each other by at most 2 * steep per unit of lambda. With gap 0.5 and
  // steep 1000 they cover about 4.5e-305 up to the smallest normal double, far less than 0.5, so
  // the answer is true. Equal means give gap 0 and so false; a NaN in either bound fails the
  // comparison and gives false too.
  return bounds.gap > 0 &&
         2 * bounds.steep * std::numeric_limits<double>::min() < bounds.gap;
}

}  // namespace

SEXP noSplit(SEXP means, SEXP variances, SEXP sizes, SEXP options) {
  return kelto::runEntry([&]() -> SEXP {
    kelto::Shield shield;
    const TreeRun run = runTree(means, variances, sizes, options, shield);
    const PathTable table = pathTable(run.tree, shield);
    SEXP res = kelto::makeDataFrame({{"beta", table.beta},
                                     {"lambda", table.lambda},
                                     {"slope", table.slope},
                                     {"idown", table.idown},
                                     {"iup", table.iup}},
                                    table.rows, shield);
    // Without levels the second part of the result is an integer zero as a placeholder, so
    // makePathResult gets two parts either way.
    SEXP pred = run.lambdas.size > 0
                    ? kelto::predictionFrame(
                          kelto::nosplit::pathRecords(run.tree), run.lambdas,
                          false, run.threads, shield)
                    : kelto::integerZero(shield);
    return kelto::makePathResult(res, pred, shield);
  });
}

SEXP treeFit(SEXP means, SEXP variances, SEXP sizes, SEXP options) {
  return kelto::runEntry([&]() -> SEXP {
    kelto::Shield shield;
    // The fit runs on the sorted copies. `order` goes back with the result, because the path's
    // positions refer to the sorted groups and not to the caller's.
    const kelto::SortedGroupList sorted =
        kelto::sortedGroupList(means, sizes, variances, shield);
    const TreeRun run =
        runTree(sorted.mean, sorted.variance, sorted.size, options, shield);
    const PathTable table = pathTable(run.tree, shield);
    SEXP path = kelto::treePathObject(table.beta, table.lambda, table.slope,
                                      table.idown, table.iup, run.means.size,
                                      shield);
    // Has to be asked before settling: settledPath is told below that it owns the path and may
    // overwrite the slopes in place. When the test fails, the path goes back unsettled, without
    // events, and a non-NULL `problem` carries the sorted groups for the R layer to look further.
    if (!levelsClear(run.means, table.slope)) {
      return kelto::makeList({{"order", sorted.order},
                              {"path", path},
                              {"events", R_NilValue},
                              {"problem", sorted.list}},
                             shield);
    }
    // A tree drops no nodes in settling, so its settled path is whole.
    const kelto::SettledPath settled = kelto::settledPath(path, shield, true);
    // `problem` is NULL here, which tells this result from the unsettled one above.
    return kelto::makeList({{"order", sorted.order},
                            {"path", settled.path},
                            {"events", settled.events},
                            {"lambda", settled.lambda},
                            {"nclusters", settled.nclusters},
                            {"problem", R_NilValue}},
                           shield);
  });
}

// Follows the steps of runTree without its console messages and adds the test data. The tree is
// fitted to the training groups alone; the test means and sizes enter only when the errors are
// computed.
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
    // Test groups are matched to training groups by position, so both vectors need exactly K
    // entries before requireTestData reads them.
    kelto::requireLength(tm.size, K, "test means");
    kelto::requireLength(tn.size, K, "test sizes");
    kelto::requireTestData(tm.data, tn.data, K);

    SEXP err = kelto::allocReal(lambdas.size, shield);
    std::vector<double> slopes =
        kelto::calculateSlope(scheme,
                              kelto::weightInputs(m, v, gamma, W, threads),
                              n.data, n.size);
    kelto::nosplit::FusionTree tree =
        kelto::nosplit::maketree(m.data, slopes.data(), n.data, K);
    // Fills one error per level of lambdalist; an empty list gives an empty vector.
    kelto::error_cv(tree, lambdas.data, lambdas.size, tm.data, tn.data,
                    REAL(err), threads);
    return err;
  });
}
