// The path object of the R layer as the native routines read it, checked so
// that no index in it points outside its vectors.
#pragma once

#include <Rinternals.h>

#include "interface/guard.h"
#include "interface/options.h"
#include "path/values.h"

namespace kelto {

FlatPath readPath(SEXP path);
// Levels that must be increasing numbers.
RealVector readLevels(SEXP levels, Shield& shield);

}  // namespace kelto
