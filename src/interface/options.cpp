/*
 * Turns R arguments and named options into typed C++ views, and rejects lengths and values the
 * numeric code cannot work with. Conversions go through coerce(), which leaves each new R object
 * in the caller's Shield, so a view of a coerced copy is good only while that Shield lives. Option
 * getters find the key first and convert its value afterwards. The checks return nothing and throw
 * Failure on the first fault they meet. Length checks have to run before value checks, because the
 * latter index up to K without knowing how long the data is.
 */
#include "interface/options.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace kelto {

namespace {

// Goes by storage type alone: a factor passes as its integer codes, while strings, lists and NULL
// are refused.
bool isNumberLike(SEXP x) {
  switch (TYPEOF(x)) {
    case LGLSXP:
    case INTSXP:
    case REALSXP:
    case CPLXSXP:
    case RAWSXP:
      return true;
    default:
      return false;
  }
}

// R's own coercion, so that NA, complex and raw values convert exactly as
// they do in R; a warning turned into an error by options(warn = 2) unwinds
// like any other R error.
SEXP coerce(SEXP x, SEXPTYPE type, Shield& shield) {
  // No copy is made here and nothing is added to the Shield: the result is the caller's own
  // vector, so it must only be read.
  if (TYPEOF(x) == static_cast<int>(type)) return x;
  // Without this test R would parse strings, and "1.5" would quietly become a number.
  if (!isNumberLike(x)) throw Failure("not compatible with requested type");
  return shield.keep(callR([&] { return Rf_coerceVector(x, type); }));
}

// Sizes are ints from here on, so a length of 2147483647 still passes and one more throws instead
// of wrapping in the cast.
int checkedLength(SEXP x) {
  R_xlen_t n = XLENGTH(x);
  if (n > INT_MAX) throw Failure("vector too long: more than 2^31 - 1 values");
  return static_cast<int>(n);
}

SEXP scalar(SEXP x, SEXPTYPE type, Shield& shield) {
  // The length is tested before the type, so NULL and empty vectors fail here with this message.
  if (Rf_length(x) != 1) throw Failure("expecting a single value");
  return coerce(x, type, shield);
}

SEXP asList(SEXP x, Shield& shield) {
  if (TYPEOF(x) == VECSXP) return x;
  // tryCatch(as.list(quote(x)), error = identity): errors become a value we
  // can report, while an interrupt still unwinds as an interrupt.
  SEXP converted = shield.keep(callR([&] {
    SEXP tryCatch = PROTECT(Rf_findFun(Rf_install("tryCatch"), R_BaseEnv));
    SEXP identity = PROTECT(Rf_findFun(Rf_install("identity"), R_BaseEnv));
    // The quote() keeps as.list from evaluating the options when they are themselves a symbol or a
    // call.
    SEXP quoted = PROTECT(Rf_lang2(Rf_install("quote"), x));
    SEXP asListCall = PROTECT(Rf_lang2(Rf_install("as.list"), quoted));
    SEXP call = PROTECT(Rf_lang3(tryCatch, asListCall, identity));
    // CDDR(call) is the cell holding identity; the tag turns that argument into error = identity,
    // which makes it the handler.
    SET_TAG(CDDR(call), Rf_install("error"));
    SEXP value = Rf_eval(call, R_GlobalEnv);
    UNPROTECT(5);
    return value;
  }));
  // An R error condition is itself a list, so the type test alone would accept a caught error as
  // the options.
  if (TYPEOF(converted) != VECSXP || Rf_inherits(converted, "error")) {
    throw Failure("could not convert using R function : as.list");
  }
  return converted;
}

}  // namespace

RealVector asRealVector(SEXP x, Shield& shield) {
  SEXP v = coerce(x, REALSXP, shield);
  RealVector out;
  out.sexp = v;
  out.size = checkedLength(v);
  out.data = REAL_RO(v);
  return out;
}

// R's coercion truncates doubles toward zero, so 2.9 is read as 2, and a double outside the int
// range becomes NA.
IntVector asIntVector(SEXP x, Shield& shield) {
  SEXP v = coerce(x, INTSXP, shield);
  IntVector out;
  out.sexp = v;
  out.size = checkedLength(v);
  out.data = INTEGER_RO(v);
  return out;
}

// The const getters put their coerced copies into this same Shield, which is held by reference and
// therefore must outlive the object.
OptionList::OptionList(SEXP options, Shield& shield)
    : list_(asList(options, shield)), shield_(shield) {}

// Scans the names in order, so the first of several equal keys wins. A list without names finds
// nothing. An element whose value is NULL gives R_NilValue, not nullptr, so has() still reports it
// as present.
SEXP OptionList::find(const char* key) const {
  SEXP names = Rf_getAttrib(list_, R_NamesSymbol);
  if (TYPEOF(names) == STRSXP) {
    R_xlen_t n = XLENGTH(names);
    for (R_xlen_t i = 0; i < n; ++i) {
      if (std::strcmp(CHAR(STRING_ELT(names, i)), key) == 0) {
        return VECTOR_ELT(list_, i);
      }
    }
  }
  return nullptr;
}

SEXP OptionList::lookup(const char* key) const {
  SEXP value = find(key);
  if (value == nullptr) throw Failure("index out of bounds");
  return value;
}

bool OptionList::has(const char* key) const { return find(key) != nullptr; }

// Strings are not coerced: a number or a factor under this key fails.
std::string OptionList::getString(const char* key) const {
  SEXP x = lookup(key);
  if (TYPEOF(x) != STRSXP) throw Failure("expecting a string");
  if (XLENGTH(x) != 1) throw Failure("expecting a single value");
  return std::string(CHAR(STRING_ELT(x, 0)));
}

double OptionList::getDouble(const char* key) const {
  return REAL(scalar(lookup(key), REALSXP, shield_))[0];
}

// A missing value comes back as NA_INTEGER; callers have to test for it, as checkedThreads() does.
int OptionList::getInt(const char* key) const {
  return INTEGER(scalar(lookup(key), INTSXP, shield_))[0];
}

bool OptionList::getBool(const char* key) const {
  // NA_LOGICAL is non-zero, so NA counts as true.
  return LOGICAL(scalar(lookup(key), LGLSXP, shield_))[0] != 0;
}

RealVector OptionList::getRealVector(const char* key) const {
  return asRealVector(lookup(key), shield_);
}

RealMatrix OptionList::getMatrix(const char* key) const {
  SEXP x = coerce(lookup(key), REALSXP, shield_);
  SEXP dim = Rf_getAttrib(x, R_DimSymbol);
  // This test must stay ahead of the reads of dim, which is R_NilValue for a plain vector.
  if (!Rf_isMatrix(x)) throw Failure("not a matrix");
  RealMatrix out;
  out.sexp = x;
  out.data = REAL_RO(x);
  out.nrow = INTEGER(dim)[0];
  out.ncol = INTEGER(dim)[1];
  return out;
}

namespace {

int checkedThreads(int threads) {
  if (threads == NA_INTEGER || threads < 1)
    throw Failure("threads: the number of threads must be at least 1");
  return threads;
}

}  // namespace

// The value is truncated before it is checked: 2.9 gives 2 threads, while 0.5 becomes 0 and fails.
int threadCount(const OptionList& opts) {
  return opts.has("threads") ? checkedThreads(opts.getInt("threads")) : 1;
}

int threadCount(SEXP threads, Shield& shield) {
  // NULL has to be handled first, since scalar() would reject its length of 0.
  if (threads == R_NilValue) return 1;
  return checkedThreads(INTEGER(scalar(threads, INTSXP, shield))[0]);
}

// Only a shortage is an error; values beyond the first K are accepted.
void requireLength(int size, int K, const char* argument) {
  if (size < K) {
    throw Failure(std::string(argument) + " has " + std::to_string(size) +
                  " values but there are " + std::to_string(K) + " groups");
  }
}

void requireMatrixSize(const RealMatrix& W, int K) {
  if (W.nrow < K || W.ncol < K) {
    throw Failure("W is " + std::to_string(W.nrow) + " x " +
                  std::to_string(W.ncol) +
                  " but the \"personal\" weights need at least " +
                  std::to_string(K) + " x " + std::to_string(K));
  }
}

void requireSchemeInputs(Scheme scheme, int K, int nsizes, int nvariances,
                         const RealMatrix& W) {
  requireLength(nsizes, K, "sizes");
  if (scheme == Scheme::TTest || scheme == Scheme::Welch)
    requireLength(nvariances, K, "variances");
  if (scheme == Scheme::Personal) requireMatrixSize(W, K);
}

// Adds each sign apart in 64 bits, where K ints cannot overflow. Counts of 2000000000, 2000000000
// and -2000000000 total 2000000000, which fits, but a cluster of the first two would need
// 4000000000, so the call is refused.
void requireCountSum(const int* counts, int K) {
  std::int64_t positive = 0, negative = 0;
  for (int k = 0; k < K; ++k) {
    if (counts[k] > 0) positive += counts[k]; else negative += counts[k];
  }
  if (positive > INT_MAX || negative < INT_MIN) {
    throw Failure("sizes: the group sizes add up to more than a 32-bit "
                  "integer holds");
  }
}

namespace {

// Shifts to R's 1-based positions: at("sizes", "size", 2) gives "sizes: size 3".
std::string at(const char* argument, const char* what, int index) {
  return std::string(argument) + ": " + what + " " + std::to_string(index + 1);
}

// R marks a missing integer with the smallest int.
constexpr int kNAInteger = INT_MIN;

}  // namespace

void requireFinite(const double* x, int n, const char* argument) {
  for (int i = 0; i < n; ++i) {
    if (!std::isfinite(x[i])) {
      throw Failure(at(argument, "value", i) + " is not a finite number");
    }
  }
}

void requireSizes(const int* sizes, int K) {
  for (int i = 0; i < K; ++i) {
    if (sizes[i] == kNAInteger || sizes[i] < 0) {
      throw Failure(at("sizes", "size", i) +
                    " is not a count of observations (0 or more)");
    }
  }
}

void requireSizes(const double* sizes, int K) {
  for (int i = 0; i < K; ++i) {
    // Written as a negated comparison because NaN and NA compare false with everything; sizes[i] <
    // 0 would let them through.
    if (!(sizes[i] >= 0)) {
      throw Failure(at("sizes", "size", i) +
                    " is not a count of observations (0 or more)");
    }
  }
}

// Touches variances and W only under the schemes that use them, so under the others their contents
// do not matter. requireSchemeInputs() must have passed first, as the loops here trust K.
void requireSchemeValues(Scheme scheme, int K, double gamma,
                         const double* variances, const RealMatrix& W) {
  switch (scheme) {
    case Scheme::Laplace:
    case Scheme::Gaussian:
    case Scheme::Adaptive:
      // A negative gamma is a weight that grows with the distance: a
      // problem of its own (with splits), computed as the formula says.
      if (!std::isfinite(gamma)) {
        throw Failure("gamma: must be a finite number under the "
                      "distance-based schemes");
      }
      break;
    case Scheme::TTest:
    case Scheme::Welch:
      for (int i = 0; i < K; ++i) {
        if (!(std::isfinite(variances[i]) && variances[i] >= 0)) {
          throw Failure(at("variances", "variance", i) +
                        " is not a finite number, at least 0");
        }
      }
      break;
    case Scheme::Personal:
      // The outer loop runs over columns to follow the column-major storage.
      for (int l = 0; l < K; ++l) {
        for (int k = 0; k < K; ++k) {
          const double w = W.at(k, l);
          // The diagonal is skipped, so an NA at W[2, 2] is accepted while one at W[2, 1] fails.
          if (k != l && !(std::isfinite(w) && w >= 0)) {
            throw Failure("W: entry [" + std::to_string(k + 1) + ", " +
                          std::to_string(l + 1) +
                          "] is not a finite number, at least 0");
          }
        }
      }
      break;
    default:
      break;
  }
}

void requireTestData(const double* testMeans, const int* testSizes, int K) {
  for (int i = 0; i < K; ++i) {
    if (testSizes[i] == kNAInteger || testSizes[i] < 0) {
      throw Failure(at("test sizes", "size", i) +
                    " is not a count of observations (0 or more)");
    }
    // A group without test observations may carry a NaN mean, such as the mean of an empty set;
    // only groups with a positive size need a finite one.
    if (testSizes[i] > 0 && !std::isfinite(testMeans[i])) {
      throw Failure(at("test means", "mean", i) + " is not a finite number");
    }
  }
}

void requireTestData(const double* testMeans, const double* testSizes, int K) {
  for (int i = 0; i < K; ++i) {
    // Fractional sizes pass; NaN, infinities and negative numbers do not.
    if (!(std::isfinite(testSizes[i]) && testSizes[i] >= 0)) {
      throw Failure(at("test sizes", "size", i) +
                    " is not a count of observations (0 or more)");
    }
    if (testSizes[i] > 0 && !std::isfinite(testMeans[i])) {
      throw Failure(at("test means", "mean", i) + " is not a finite number");
    }
  }
}

// Copies pointers, not data, so the R vectors behind the arguments must stay protected as long as
// the result is used. It checks nothing itself.
WeightInputs weightInputs(const RealVector& means, const RealVector& variances,
                          double gamma, const RealMatrix& W, int threads) {
  WeightInputs in;
  in.means = means.data;
  in.K = means.size;
  in.variances = variances.data;
  in.gamma = gamma;
  in.W = W.data;
  // The stride between columns of W, which may exceed K: in a 5 x 5 matrix used with K = 3, column
  // l still starts at 5 * l.
  in.nrow = W.nrow;
  in.threads = threads;
  return in;
}

}  // namespace kelto
