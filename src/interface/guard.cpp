#include "interface/guard.h"

#include <R_ext/Print.h>
#include <R_ext/Utils.h>

#include <cstdarg>
#include <cstring>
#include <new>

#include "host/failure.h"

namespace kelto {

namespace {

// The continuation token of the innermost running entry. Entries can nest
// (R code run by as.list may call an entry again), so guardEntry saves and
// restores it.
SEXP currentToken = nullptr;

void throwOnJump(void* data, Rboolean jump) {
  if (jump) throw RUnwind{static_cast<SEXP>(data)};
}

SEXP checkInterrupt(void*) {
  R_CheckUserInterrupt();
  return R_NilValue;
}

// The R class of each kind of failure, most specific first.
const char* conditionClass(FailureKind kind) {
  switch (kind) {
    case FailureKind::Split:
      return "kelto_split_failure";
    case FailureKind::Input:
      break;
  }
  return "kelto_input_error";
}

// stop() with a condition of class c(cls, "kelto_error", "error",
// "condition"). Called with nothing on the C++ stack left to unwind.
[[noreturn]] void raiseCondition(const char* cls, const char* message) {
  SEXP cond = PROTECT(Rf_allocVector(VECSXP, 2));
  SET_VECTOR_ELT(cond, 0, Rf_mkString(message));
  SET_VECTOR_ELT(cond, 1, R_NilValue);
  SEXP names = PROTECT(Rf_allocVector(STRSXP, 2));
  SET_STRING_ELT(names, 0, Rf_mkChar("message"));
  SET_STRING_ELT(names, 1, Rf_mkChar("call"));
  Rf_setAttrib(cond, R_NamesSymbol, names);
  SEXP classes = PROTECT(Rf_allocVector(STRSXP, 4));
  SET_STRING_ELT(classes, 0, Rf_mkChar(cls));
  SET_STRING_ELT(classes, 1, Rf_mkChar("kelto_error"));
  SET_STRING_ELT(classes, 2, Rf_mkChar("error"));
  SET_STRING_ELT(classes, 3, Rf_mkChar("condition"));
  Rf_setAttrib(cond, R_ClassSymbol, classes);
  SEXP call = PROTECT(Rf_lang2(Rf_install("stop"), cond));
  Rf_eval(call, R_BaseEnv);
  UNPROTECT(4);
  Rf_error("%s", message);  // not reached: stop() does not return
}

}  // namespace

SEXP callRRaw(SEXP (*fn)(void*), void* data) {
  return R_UnwindProtect(fn, data, &throwOnJump, currentToken, currentToken);
}

void pollInterrupt() {
  static unsigned calls = 0;
  const unsigned period = 1u << 12;
  if (++calls % period != 0) return;
  callRRaw(&checkInterrupt, nullptr);
}

SEXP guardEntry(SEXP (*body)(void*), void* data) {
  SEXP token = PROTECT(R_MakeUnwindCont());
  SEXP savedToken = currentToken;
  currentToken = token;

  // Only trivially destructible objects live in this frame once the try block
  // is left, so that Rf_error and R_ContinueUnwind below skip nothing.
  char message[4096];
  bool failed = false;
  bool jumped = false;
  const char* cls = nullptr;
  SEXP result = R_NilValue;
  try {
    result = body(data);
  } catch (const RUnwind&) {
    jumped = true;
  } catch (const Failure& e) {
    failed = true;
    cls = conditionClass(e.kind());
    std::strncpy(message, e.what(), sizeof message - 1);
  } catch (const std::bad_alloc&) {
    failed = true;
    std::strncpy(message, "not enough memory to compute the path",
                 sizeof message - 1);
  } catch (const std::exception& e) {
    failed = true;
    std::strncpy(message, e.what(), sizeof message - 1);
  } catch (...) {
    failed = true;
    std::strncpy(message, "unexpected failure in the native code",
                 sizeof message - 1);
  }
  message[sizeof message - 1] = '\0';
  currentToken = savedToken;

  if (jumped) R_ContinueUnwind(token);
  UNPROTECT(1);
  if (failed && cls != nullptr) raiseCondition(cls, message);
  if (failed) Rf_error("%s", message);
  return result;
}

void console(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Rvprintf(format, args);
  va_end(args);
}

}  // namespace kelto
