#include "nosplit/event_queue.h"

#include <limits>

namespace kelto {
namespace nosplit {

EventQueue::Entry EventQueue::none() {
  return Entry{std::numeric_limits<double>::infinity(), kNone, -1};
}

EventQueue::EventQueue(int positions) {
  std::size_t blocks =
      (static_cast<std::size_t>(positions > 0 ? positions : 1) +
       (1u << kBlockBits) - 1) >> kBlockBits;
  while (leaves_ < blocks) leaves_ *= 2;
  slot_.assign(leaves_ << kBlockBits, none());
  tree_.assign(2 * leaves_, none());
}

void EventQueue::scanBlock(std::size_t block) {
  const Entry* first = &slot_[block << kBlockBits];
  const Entry* best = first;
  for (int i = 1; i < (1 << kBlockBits); ++i)
    if (before(first[i], *best)) best = &first[i];
  tree_[leaves_ + block] = *best;
}

void EventQueue::build() {
  for (std::size_t b = 0; b < leaves_; ++b) scanBlock(b);
  for (std::size_t node = leaves_ - 1; node >= 1; --node) recompute(node);
}

// All tree leaves sit at the same depth, so the three paths climb in step;
// once two of them meet they stay together.
void EventQueue::refresh(int a, int b, int c) {
  const std::size_t unused = 0;
  std::size_t x = a >= 0 ? (static_cast<std::size_t>(a) >> kBlockBits) : ~unused;
  std::size_t y = b >= 0 ? (static_cast<std::size_t>(b) >> kBlockBits) : ~unused;
  std::size_t z = c >= 0 ? (static_cast<std::size_t>(c) >> kBlockBits) : ~unused;
  if (x != ~unused) scanBlock(x);
  if (y != ~unused && y != x) scanBlock(y);
  if (z != ~unused && z != x && z != y) scanBlock(z);
  x = x != ~unused ? leaves_ + x : unused;
  y = y != ~unused ? leaves_ + y : unused;
  z = z != ~unused ? leaves_ + z : unused;
  while ((x | y | z) > 1) {
    x /= 2;
    y /= 2;
    z /= 2;
    if (x != unused) recompute(x);
    if (y != unused && y != x) recompute(y);
    if (z != unused && z != x && z != y) recompute(z);
  }
}

}  // namespace nosplit
}  // namespace kelto
