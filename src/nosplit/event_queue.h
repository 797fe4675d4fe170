// The pending fusion events of the no-split path.
//
// Every position of the cluster list holds at most one pending event: the
// pair it forms with its upper neighbour. A tournament tree over the list
// positions keeps the first event at its root, so taking it is O(1) and
// changing the event of a position is one walk to the root. Events are
// ordered by level and, at equal levels, by insertion number, so they come
// out in exactly the order of a multimap that appends equal keys.
#pragma once

#include <cstdint>
#include <vector>

namespace kelto {
namespace nosplit {

class EventQueue {
 public:
  explicit EventQueue(int positions);

  bool empty() const { return winner_[1] < 0; }
  // The first event: smallest level, then earliest insertion.
  int topPosition() const { return winner_[1]; }
  double topLevel() const { return level_[winner_[1]]; }

  // Replaces the event of `position` by one at `level`, inserted now.
  void set(int position, double level);
  // Drops the event of `position`, if any.
  void clear(int position);
  bool has(int position) const { return active_[position]; }

 private:
  bool before(int a, int b) const;
  void update(int position);

  int leaves_;
  std::uint64_t inserted_ = 0;
  std::vector<double> level_;
  std::vector<std::uint64_t> order_;
  std::vector<char> active_;
  // winner_[i] is the first active position below tree node i (-1: none);
  // leaf of position p is node leaves_ + p, the root is node 1.
  std::vector<int> winner_;
};

}  // namespace nosplit
}  // namespace kelto
