// A cluster's coefficient between events is a line in lambda: beta at the
// level where the cluster formed, moving with its slope. Both paths find
// the next fusion where two such lines cross.
#pragma once

namespace kelto {

// The level at which the line of a (beta, formed at level, slope) meets the
// line of b.
inline double meetingLevel(double betaA, double levelA, double slopeA,
                           double betaB, double levelB, double slopeB) {
  return ((betaA - betaB) - levelA * slopeA + levelB * slopeB) /
         (slopeB - slopeA);
}

}  // namespace kelto
