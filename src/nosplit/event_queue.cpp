#include "nosplit/event_queue.h"

namespace kelto {
namespace nosplit {

EventQueue::EventQueue(int positions) : leaves_(1) {
  while (leaves_ < positions) leaves_ *= 2;
  level_.assign(leaves_, 0.0);
  order_.assign(leaves_, 0);
  active_.assign(leaves_, 0);
  winner_.assign(2 * static_cast<std::size_t>(leaves_), -1);
}

// Levels are never NaN here (such pairs get no event), so < is a total order.
bool EventQueue::before(int a, int b) const {
  if (a < 0) return false;
  if (b < 0) return true;
  if (level_[a] != level_[b]) return level_[a] < level_[b];
  return order_[a] < order_[b];
}

void EventQueue::update(int position) {
  std::size_t node = static_cast<std::size_t>(leaves_) + position;
  winner_[node] = active_[position] ? position : -1;
  for (node /= 2; node >= 1; node /= 2) {
    int a = winner_[2 * node];
    int b = winner_[2 * node + 1];
    winner_[node] = before(b, a) ? b : a;
  }
}

void EventQueue::set(int position, double level) {
  level_[position] = level;
  order_[position] = inserted_++;
  active_[position] = 1;
  update(position);
}

void EventQueue::clear(int position) {
  if (!active_[position]) return;
  active_[position] = 0;
  update(position);
}

}  // namespace nosplit
}  // namespace kelto
