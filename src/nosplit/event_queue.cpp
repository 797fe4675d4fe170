#include "nosplit/event_queue.h"

#include <limits>

namespace kelto {
namespace nosplit {

EventQueue::Entry EventQueue::none() {
  return Entry{std::numeric_limits<double>::infinity(), kNone, -1};
}

EventQueue::EventQueue(int positions) {
  std::size_t width = positions > 0 ? static_cast<std::size_t>(positions) : 1;
  for (;;) {
    std::size_t groups = (width + kFan - 1) / kFan;
    tiers_.emplace_back(width == 1 ? 1 : groups * kFan, none());
    if (width == 1) break;
    width = groups;
  }
}

bool EventQueue::recompute(std::size_t t, std::size_t i) {
  const Entry* child = &tiers_[t - 1][i << kFanBits];
  const Entry* best = child;
  for (int k = 1; k < kFan; ++k)
    if (before(child[k], *best)) best = &child[k];
  Entry& node = tiers_[t][i];
  // Insertion numbers are unique, so an equal number is the same event.
  if (node.order == best->order) return false;
  node = *best;
  return true;
}

void EventQueue::build() {
  for (std::size_t t = 1; t < tiers_.size(); ++t) {
    std::size_t groups = tiers_[t - 1].size() >> kFanBits;
    for (std::size_t i = 0; i < groups; ++i) recompute(t, i);
  }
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
