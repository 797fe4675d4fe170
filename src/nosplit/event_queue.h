// The pending fusion events of the no-split path.
//
// Every position of the cluster list holds at most one pending event: the
// pair it forms with its upper neighbour. Events are ordered by level and, at
// equal levels, by insertion number, so they come out in exactly the order of
// a multimap that appends equal keys.
//
// The queue is a tournament tree over blocks of eight positions: a block's
// winner is found by scanning its eight entries, and the tree over the
// blocks keeps the overall first event at its root. A fusion changes the
// events of three neighbouring positions; their changes are written first
// and then carried to the root in one climb (refresh). Each tree node holds
// a copy of its winner's key, so the climb compares neighbouring memory
// instead of chasing positions.
#pragma once

#include <cstdint>
#include <vector>

namespace kelto {
namespace nosplit {

class EventQueue {
 public:
  explicit EventQueue(int positions);

  bool empty() const { return tree_[1].order == kNone; }
  // The first event: smallest level, then earliest insertion.
  int topPosition() const { return tree_[1].position; }
  double topLevel() const { return tree_[1].level; }

  // Gives `position` an event at `level`, inserted now (replacing any it had).
  // Levels are never NaN (such pairs get no event).
  void assign(int position, double level) {
    slot_[position] = Entry{level, inserted_++, position};
  }
  // Drops the event of `position`, if any.
  void drop(int position) { slot_[position] = none(); }

  // Makes the top right again after assign/drop: `build` after the first
  // events, `refresh` after changes at no more than three positions (-1 for
  // an unused argument).
  void build();
  void refresh(int a, int b, int c);

 private:
  struct Entry {
    double level;
    std::uint32_t order;  // insertion number; kNone for no event
    std::int32_t position;
  };
  static constexpr std::uint32_t kNone = 0xffffffffu;
  static constexpr int kBlockBits = 3;

  // An empty entry has level +inf and order kNone: it loses to every event.
  static Entry none();
  static bool before(const Entry& a, const Entry& b) {
    if (a.level != b.level) return a.level < b.level;
    return a.order < b.order;
  }
  void scanBlock(std::size_t block);
  void recompute(std::size_t node) {
    const Entry& a = tree_[2 * node];
    const Entry& b = tree_[2 * node + 1];
    tree_[node] = before(b, a) ? b : a;
  }

  std::uint32_t inserted_ = 0;
  std::vector<Entry> slot_;  // one per position, padded to whole blocks
  std::size_t leaves_ = 1;   // tree leaves (one per block), a power of two
  // Node 1 is the root, node leaves_ + b the winner of block b.
  std::vector<Entry> tree_;
};

}  // namespace nosplit
}  // namespace kelto
