#include "nosplit/event_queue.h"

#include <algorithm>

namespace kelto {
namespace nosplit {

namespace {

// Of two entries, the one that comes first, chosen by a mask rather than a
// branch; `a` wins when both are empty.
template <class Entry>
inline const Entry* first(const Entry* a, const Entry* b) {
#if defined(__SIZEOF_INT128__)
  __extension__ typedef unsigned __int128 Wide;
  const Wide va = (Wide(a->key) << 64) | a->tail;
  const Wide vb = (Wide(b->key) << 64) | b->tail;
  const unsigned bFirst = vb < va;
#else
  const unsigned bFirst = unsigned(b->key < a->key) |
                          (unsigned(b->key == a->key) &
                           unsigned(b->tail < a->tail));
#endif
  std::uintptr_t mask = -static_cast<std::uintptr_t>(bFirst);
  return reinterpret_cast<const Entry*>(
      (reinterpret_cast<std::uintptr_t>(a) & ~mask) |
      (reinterpret_cast<std::uintptr_t>(b) & mask));
}

}  // namespace

// Two rounds of independent comparisons.
const EventQueue::Entry* EventQueue::firstOfFour(const Entry* group) {
  return first(first(group, group + 1), first(group + 2, group + 3));
}

EventQueue::Entry EventQueue::none() {
  return Entry{~std::uint64_t(0), ~std::uint64_t(0)};
}

EventQueue::EventQueue(int positions) { layout(positions); }

void EventQueue::layout(int positions) {
  std::size_t width = positions > 0 ? static_cast<std::size_t>(positions) : 1;
  std::size_t t = 0;
  for (;; ++t) {
    std::size_t groups = (width + kFan - 1) / kFan;
    std::size_t size = width == 1 ? 1 : groups * kFan;
    if (t == tiers_.size()) tiers_.emplace_back();
    tiers_[t].resize(size, none());
    if (width == 1) break;
    width = groups;
  }
  tiers_.resize(t + 1);
}

bool EventQueue::recompute(std::size_t t, std::size_t i) {
  static_assert(kFan == 4, "firstOfFour scans one group");
  const Entry* best = firstOfFour(&tiers_[t - 1][i << kFanBits]);
  Entry& node = tiers_[t][i];
  // Insertion numbers are unique, so an equal number is the same event.
  if (node.tail == best->tail) return false;
  node = *best;
  return true;
}

void EventQueue::build() {
  for (std::size_t t = 1; t < tiers_.size(); ++t) {
    std::size_t groups = tiers_[t - 1].size() >> kFanBits;
    for (std::size_t i = 0; i < groups; ++i)
      tiers_[t][i] = *firstOfFour(&tiers_[t - 1][i << kFanBits]);
  }
}

void EventQueue::shrink(int positions) {
  layout(positions);
  // Entries past the last position, and the padding of the tiers above,
  // still hold events from before the move.
  std::fill(tiers_[0].begin() + (positions > 0 ? positions : 0),
            tiers_[0].end(), none());
  for (std::size_t t = 1; t < tiers_.size(); ++t)
    std::fill(tiers_[t].begin(), tiers_[t].end(), none());
  build();
}

// A path stops where its node keeps its winner: nothing above it changes
// through that node. Once two paths meet they stay together, so each shared
// node is recomputed once.
void EventQueue::refresh(int a, int b, int c) {
  const std::size_t unused = ~std::size_t(0);
  std::size_t x = a >= 0 ? static_cast<std::size_t>(a) : unused;
  std::size_t y = b >= 0 ? static_cast<std::size_t>(b) : unused;
  std::size_t z = c >= 0 ? static_cast<std::size_t>(c) : unused;
  for (std::size_t t = 1; t < tiers_.size(); ++t) {
    if (x != unused) x >>= kFanBits;
    if (y != unused) y >>= kFanBits;
    if (z != unused) z >>= kFanBits;
    if (y == x) y = unused;
    if (z == x || z == y) z = unused;
    if (x == unused && y == unused && z == unused) return;
    if (x != unused && !recompute(t, x)) x = unused;
    if (y != unused && !recompute(t, y)) y = unused;
    if (z != unused && !recompute(t, z)) z = unused;
  }
}

}  // namespace nosplit
}  // namespace kelto
