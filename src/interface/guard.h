// The boundary between C++ and R.
//
// C++ frames must never be skipped by an R longjmp (an R error, a failed R
// allocation, the interrupt key): their destructors would not run and native
// memory would be lost. So every R call that can jump is made through callR(),
// which turns the jump into a C++ exception, and every entry runs its body
// through guardEntry(), which lets the C++ stack unwind and only then hands the
// failure to R: an ordinary R error carrying the exception's message, or the
// resumed jump (an interrupt stays an interrupt).
#pragma once

#include <Rinternals.h>

#include "host/host.h"

namespace kelto {

// Thrown by callR() when R jumped out of the protected call.
struct RUnwind {
  SEXP token;
};

// Runs fn(data) so that an R jump out of it becomes an RUnwind exception.
SEXP callRRaw(SEXP (*fn)(void*), void* data);

// callR([&] { return Rf_allocVector(REALSXP, n); }): the lambda must hold no
// object with a destructor, since a jump leaves it without unwinding.
template <class Fn>
SEXP callR(Fn&& fn) {
  struct Thunk {
    static SEXP run(void* data) { return (*static_cast<Fn*>(data))(); }
  };
  return callRRaw(&Thunk::run, &fn);
}

// Keeps R objects protected for the lifetime of the scope, in stack order.
class Shield {
 public:
  Shield() = default;
  Shield(const Shield&) = delete;
  Shield& operator=(const Shield&) = delete;
  ~Shield() {
    if (count_ > 0) UNPROTECT(count_);
  }
  SEXP keep(SEXP x) {
    PROTECT(x);
    ++count_;
    return x;
  }

 private:
  int count_ = 0;
};

// Runs an entry body and maps every failure to R once the C++ stack is gone.
SEXP guardEntry(SEXP (*body)(void*), void* data);

template <class Fn>
SEXP runEntry(Fn&& fn) {
  struct Thunk {
    static SEXP run(void* data) { return (*static_cast<Fn*>(data))(); }
  };
  return guardEntry(&Thunk::run, &fn);
}

// pollInterrupt() and console() of host/host.h are defined here too: the
// interrupt ends the call as an RUnwind exception, messages go to Rprintf.

}  // namespace kelto
