/*
 * Gets the outside pull on a group either by a full pass over its weight row or by correcting the
 * sum kept from its last check. KeptPulls holds per group its last sides, a running sum and that
 * sum's rounding error, and these three must change together. A group's first call to pull fills
 * them; later calls to pull or pullAfter add only the differences.
 */
#include "certificate/pulls.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace kelto {

namespace {

// Copying into integers avoids misaligned reads; both pointers need eight readable bytes.
bool sameEight(const signed char* a, const signed char* b) {
  std::uint64_t x, y;
  std::memcpy(&x, a, 8);
  std::memcpy(&y, b, 8);
  return x == y;
}

// Neumaier's sum: the rounding of every add kept in `e`.
inline void addTo(double& s, double& e, double x) {
  const double t = s + x;
  // The lost part is recovered from the larger operand: adding 1 to 1e16 leaves s at 1e16 and puts
  // 1 into e.
  e += std::fabs(s) >= std::fabs(x) ? (s - t) + x : (x - t) + s;
  s = t;
}

// A group of weight w to the member moves from side `from` to side `to`:
// its share of the member's pull changes by w (to - from).
inline void changeSide(double& s, double& e, double w, signed char& from,
                       signed char to) {
  // A move from -1 to +1 adds 2w, one from 0 to -1 subtracts w; `from` must still hold the old
  // side here.
  addTo(s, e, w * (to - from));
  from = to;
}

}  // namespace

void sidesAbout(double beta, const double* values, int K, signed char* out) {
  for (int l = 0; l < K; ++l)
    out[l] = sideOf(beta, values[l]);
}

double outsidePull(const FusedProblem& p, int k, const signed char* g) {
  const double* row = p.weights + static_cast<std::size_t>(k) * p.K;
  // Four running sums: independent adds the processor can overlap.
  double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  int l = 0;
  for (; l + 4 <= p.K; l += 4) {
    s0 += row[l] * g[l];
    s1 += row[l + 1] * g[l + 1];
    s2 += row[l + 2] * g[l + 2];
    s3 += row[l + 3] * g[l + 3];
  }
  for (; l < p.K; ++l) s0 += row[l] * g[l];
  return (s0 + s1) + (s2 + s3);
}

void pullsAt(const FusedProblem& p, const std::vector<int>& members,
             const std::vector<double>& outside, double lambda, double beta,
             std::vector<double>& out) {
  out.resize(members.size());
  for (std::size_t i = 0; i < members.size(); ++i)
    out[i] = pullOn(p, members[i], outside[i], lambda, beta);
}

void pullRates(const FusedProblem& p, const std::vector<int>& members,
               const std::vector<double>& outside, double slope,
               std::vector<double>& out) {
  out.resize(members.size());
  for (std::size_t i = 0; i < members.size(); ++i)
    out[i] = rateOn(p, members[i], outside[i], slope);
}

// The flags are chars, not a vector<bool>, so calls for different groups never write the same
// byte.
KeptPulls::KeptPulls(const FusedProblem& p)
    : p_(p),
      K_(static_cast<std::size_t>(p.K)),
      sides_(K_ * K_),
      seen_(K_, 0),
      sum_(K_, 0.0),
      carry_(K_, 0.0) {}

double KeptPulls::pull(int k, const signed char* g) {
  const std::size_t at = static_cast<std::size_t>(k);
  signed char* old = &sides_[at * K_];
  // The carry is still zero here, so the plain sum is the whole result.
  if (!seen_[at]) {
    seen_[at] = 1;
    std::copy(g, g + K_, old);
    sum_[at] = outsidePull(p_, k, g);
    return sum_[at];
  }
  const double* row = p_.weights + at * K_;
  double s = sum_[at], e = carry_[at];
  for (std::size_t l0 = 0; l0 < K_; l0 += 8) {
    // A shorter last block goes side by side, as an eight-byte compare would run past the row.
    const std::size_t l1 = std::min(K_, l0 + 8);
    // Eight sides at a time where they all stay.
    if (l1 - l0 == 8 && sameEight(old + l0, g + l0)) continue;
    for (std::size_t l = l0; l < l1; ++l)
      if (old[l] != g[l]) changeSide(s, e, row[l], old[l], g[l]);
  }
  sum_[at] = s;
  carry_[at] = e;
  return s + e;
}

double KeptPulls::pullAfter(int k, const int* groups, const signed char* to,
                            std::size_t n) {
  const std::size_t at = static_cast<std::size_t>(k);
  signed char* old = &sides_[at * K_];
  const double* row = p_.weights + at * K_;
  double s = sum_[at], e = carry_[at];
  for (std::size_t i = 0; i < n; ++i) {
    const int l = groups[i];
    // A group listed twice with the same side counts once, because the first change already
    // updated `old`.
    if (old[l] != to[i]) changeSide(s, e, row[l], old[l], to[i]);
  }
  // Sum and carry are stored apart; folding them together would round away what the carry holds.
  sum_[at] = s;
  carry_[at] = e;
  return s + e;
}

}  // namespace kelto
