// The prediction table "pred" of either path, built in place: its rows are
// laid out first, each R column is allocated once at that length, and the
// rows are written straight into the columns.
#pragma once

#include <Rinternals.h>

#include <vector>

#include "evaluation/levels.h"
#include "interface/guard.h"
#include "interface/options.h"

namespace kelto {

// Rows per record and level with the columns "beta", "lambda", "slope",
// "idown", "iup" (the no-split path), or, with `perMember`, rows per record,
// level and member with "beta", "lambda", "slope", "class" (the general
// path).
SEXP predictionFrame(const std::vector<PathRecord>& records,
                     const RealVector& levels, bool perMember, int threads,
                     Shield& shield);

}  // namespace kelto
