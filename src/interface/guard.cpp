#include "interface/guard.h"

#include <R_ext/Print.h>
#include <R_ext/Utils.h>

#include <cstdarg>
#include <cstring>
#include <new>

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
  SEXP result = R_NilValue;
  try {
    result = body(data);
  } catch (const RUnwind&) {
    jumped = true;
  } catch (const std::bad_alloc&) {
    failed = true;
    std::strncpy(message, "not enough memory to compute the path",
                 sizeof message);
  } catch (const std::exception& e) {
    failed = true;
    std::strncpy(message, e.what(), sizeof message);
  } catch (...) {
    failed = true;
    std::strncpy(message, "unexpected failure in the native code",
                 sizeof message);
  }
  message[sizeof message - 1] = '\0';
  currentToken = savedToken;

  if (jumped) R_ContinueUnwind(token);
  UNPROTECT(1);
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
