#include <R_ext/Rdynload.h>

#include "interface/entries.h"

namespace {

// R stores every routine as DL_FUNC; the cast goes through a plain function
// pointer type, which converts to and from any other without a warning.
template <class Function>
DL_FUNC routine(Function* function) {
  return reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(function));
}

const R_CallMethodDef callMethods[] = {
    {"noSplit", routine(&noSplit), 4},
    {"withSplit", routine(&withSplit), 4},
    {"noSplitcv", routine(&noSplitcv), 6},
    {"Splitcv", routine(&Splitcv), 6},
    {"pathValues", routine(&pathValues), 6},
    {"pathErrors", routine(&pathErrors), 6},
    {"nodeMeans", routine(&nodeMeans), 3},
    {"foldErrors", routine(&foldErrors), 7},
    {"groupTotals", routine(&groupTotals), 4},
    {"clusterWeights", routine(&clusterWeights), 5},
    {"weightRows", routine(&weightRows), 5},
    {"pathFinish", routine(&pathFinish), 1},
    {"treePath", routine(&treePath), 2},
    {"treeFit", routine(&treeFit), 4},
    {"groupMoments", routine(&groupMoments), 3},
    {"foldMoments", routine(&foldMoments), 5},
    {"sortedGroups", routine(&sortedGroups), 3},
    {"increasingValues", routine(&increasingValues), 1},
    {"summaryFault", routine(&summaryFault), 2},
    {"levelBounds", routine(&levelBounds), 2},
    {"weightMatrixFault", routine(&weightMatrixFault), 1},
    {"dealFolds", routine(&dealFolds), 3},
    {"clusterResidues", routine(&clusterResidues), 3},
    {"pathCertificate", routine(&pathCertificate), 6},
    {"engineCores", routine(&engineCores), 0},
    {"groupMixture", routine(&groupMixture), 5},
    {nullptr, nullptr, 0}};

}  // namespace

extern "C" void R_init_kelto(DllInfo* dll) {
  R_registerRoutines(dll, nullptr, callMethods, nullptr, nullptr);
  // Only the table above is searched: a registered routine is still found by
  // its name (.Call("noSplit", ..., PACKAGE = "kelto")), but no other symbol
  // of the library is, so a symbol of another library cannot be taken by
  // mistake.
  R_useDynamicSymbols(dll, FALSE);
}
