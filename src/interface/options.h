// Conversion of the entries' arguments and look-up of their option list.
//
// Every entry converts its data arguments and reads all of its options here
// before it builds anything, so a faulty call fails before any native
// structure exists. The failure messages are part of the interface: R code
// matches on them.
#pragma once

#include <Rinternals.h>

#include <string>

#include "host/failure.h"
#include "interface/guard.h"
#include "weights/weights.h"

namespace kelto {

// A read-only view of an R double vector (the argument itself when it was a
// double vector already, otherwise a protected coerced copy).
struct RealVector {
  const double* data = nullptr;
  int size = 0;
  SEXP sexp = R_NilValue;
};

struct IntVector {
  const int* data = nullptr;
  int size = 0;
  SEXP sexp = R_NilValue;
};

// A column-major R matrix of doubles.
struct RealMatrix {
  const double* data = nullptr;
  int nrow = 0;
  int ncol = 0;
  SEXP sexp = R_NilValue;
  double at(int row, int col) const {
    return data[row + static_cast<R_xlen_t>(col) * nrow];
  }
};

RealVector asRealVector(SEXP x, Shield& shield);
IntVector asIntVector(SEXP x, Shield& shield);

// The option list: used as it is when it is an R list, otherwise turned into
// one by R's as.list, evaluated in the global environment.
class OptionList {
 public:
  OptionList(SEXP options, Shield& shield);

  std::string getString(const char* key) const;
  double getDouble(const char* key) const;
  int getInt(const char* key) const;
  bool getBool(const char* key) const;
  RealVector getRealVector(const char* key) const;
  RealMatrix getMatrix(const char* key) const;

  // Whether the list holds the key: optional keys are read only when present,
  // so that a call without them runs exactly as before.
  bool has(const char* key) const;

 private:
  SEXP find(const char* key) const;  // the value, or nullptr
  SEXP lookup(const char* key) const;
  SEXP list_;
  Shield& shield_;
};

// The optional key "threads": the number of threads the entry may use, at
// least 1; 1 when the key is absent. The same of an argument, 1 when NULL.
int threadCount(const OptionList& opts);
int threadCount(SEXP threads, Shield& shield);

// Checks of the data that the path algorithms rely on; each names the
// argument at fault.
void requireLength(int size, int K, const char* argument);
void requireMatrixSize(const RealMatrix& W, int K);
// K values wherever the scheme reads K of them: the sizes always, the
// variances under "ttest" and "welch", a K x K "W" under "personal".
void requireSchemeInputs(Scheme scheme, int K, int nsizes, int nvariances,
                         const RealMatrix& W);
// Cluster counts are sums of group counts held in ints: when the positive
// and the negative counts each sum within range, so does every such sum,
// whichever groups a cluster gathers.
void requireCountSum(const int* counts, int K);

// Values that the formulas would carry on as numbers although they are none:
// NA, NaN and infinities where a number must be, and negative sizes. Each failure names the argument and the position (1-based).
void requireFinite(const double* x, int n, const char* argument);
void requireSizes(const int* sizes, int K);
void requireSizes(const double* sizes, int K);
// "gamma" under the distance-based schemes, the variances under "ttest" and
// "welch", the first K x K entries of "W" under "personal".
// What the weights of a scheme read, from the converted arguments (K is the
// number of means), and the threads its quadratic loops may use.
WeightInputs weightInputs(const RealVector& means, const RealVector& variances,
                          double gamma, const RealMatrix& W, int threads = 1);

void requireSchemeValues(Scheme scheme, int K, double gamma,
                         const double* variances, const RealMatrix& W);
// Test sizes are counts of held-out observations: 0 or more. Test means
// are read only where a test size is positive.
void requireTestData(const double* testMeans, const int* testSizes, int K);
void requireTestData(const double* testMeans, const double* testSizes, int K);

}  // namespace kelto
