#include <R_ext/Rdynload.h>

#include "interface/entries.h"

namespace {

const R_CallMethodDef callMethods[] = {
    {"noSplit", reinterpret_cast<DL_FUNC>(&noSplit), 4},
    {"withSplit", reinterpret_cast<DL_FUNC>(&withSplit), 4},
    {"noSplitcv", reinterpret_cast<DL_FUNC>(&noSplitcv), 6},
    {"Splitcv", reinterpret_cast<DL_FUNC>(&Splitcv), 6},
    {"pathValues", reinterpret_cast<DL_FUNC>(&pathValues), 5},
    {"pathErrors", reinterpret_cast<DL_FUNC>(&pathErrors), 5},
    {"engineCores", reinterpret_cast<DL_FUNC>(&engineCores), 0},
    {nullptr, nullptr, 0}};

}  // namespace

extern "C" void R_init_kelto(DllInfo* dll) {
  R_registerRoutines(dll, nullptr, callMethods, nullptr, nullptr);
  // Look-up by name stays on: .Call("noSplit", ..., PACKAGE = "kelto").
  R_useDynamicSymbols(dll, TRUE);
}
