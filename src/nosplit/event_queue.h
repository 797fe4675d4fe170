// The pending fusion events of the no-split path.
//
// Every position of the cluster list holds at most one pending event: the
// pair it forms with its upper neighbour. Events are ordered by level and, at
// equal levels, by insertion number, so they come out in exactly the order of
// a multimap that appends equal keys.
//
// The queue is a tournament tree of fan-out four over the positions: each
// node holds a copy of the first event among its four children, and the
// root the first event of all. A fusion changes the events of three
// neighbouring positions; their changes are written first and then carried
// to the root in one climb (refresh). Four children fill one cache line, and
// the winner among them is found without branches: which child wins is as
// good as random, so branches would miss their guess about half the time.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "host/large_pages.h"

namespace kelto {
namespace nosplit {

class EventQueue {
 public:
  explicit EventQueue(int positions);

  bool empty() const { return orderOf(top()) == kNone; }
  // The first event: smallest level, then earliest insertion.
  int topPosition() const { return positionOf(top()); }
  double topLevel() const { return levelOf(top()); }

  // Gives `position` an event at `level`, inserted now (replacing any it had).
  // Levels are never NaN (such pairs get no event).
  void assign(int position, double level) {
    tiers_[0][position] = encode(level, inserted_++, position);
  }
  // Drops the event of `position`, if any.
  void drop(int position) { tiers_[0][position] = none(); }

  // Makes the top right again after assign/drop: `build` after the first
  // events, `refresh` after changes at no more than three positions (-1 for
  // an unused argument).
  void build();
  void refresh(int a, int b, int c);

  // A guess at the event after the top, which the caller may start loading
  // early: the first event outside the top's quarter of the positions. On
  // random data it is the right one nearly half the time. -1 when there is
  // none.
  int likelyNext() const {
    if (tiers_.size() < 2) return -1;
    const auto& quarters = tiers_[tiers_.size() - 2];
    const Entry* best = nullptr;
    for (const Entry& e : quarters) {
      if (orderOf(e) == kNone || e.tail == top().tail) continue;
      if (best == nullptr || before(e, *best)) best = &e;
    }
    return best != nullptr ? positionOf(*best) : -1;
  }
  // Starts loading the entries of `position` in the tiers too big to stay
  // in the cache.
  void prefetch(int position) const {
    std::size_t i = static_cast<std::size_t>(position);
    for (std::size_t t = 0; t < tiers_.size() && t < 3; ++t, i >>= kFanBits)
      kelto::prefetch(&tiers_[t][i]);
  }

  // Renumbering of the positions: `move` carries the event of `from` to `to`
  // (called in increasing order, with to <= from), then `shrink` keeps the
  // first `positions` positions and rebuilds the tiers above them.
  void move(int from, int to) {
    Entry e = tiers_[0][from];
    if (orderOf(e) != kNone) e.tail = (e.tail & ~kPositionBits) | unsigned(to);
    tiers_[0][to] = e;
  }
  void shrink(int positions);

 private:
  // An event packed so that comparing (key, tail) as one number orders
  // events by level and then by insertion: `key` maps the level to an
  // unsigned number of the same order (-0.0 and +0.0 alike), `tail` holds
  // the insertion number in its upper half and the position below it, with
  // bit 31 set for a level of -0.0, so that the level comes back exactly.
  struct alignas(16) Entry {
    std::uint64_t tail;
    std::uint64_t key;
  };
  static constexpr std::uint32_t kNone = 0xffffffffu;
  static constexpr std::uint64_t kPositionBits = 0x7fffffffu;
  static constexpr std::uint64_t kNegativeZero = 0x80000000u;

  static Entry encode(double level, std::uint32_t order, int position);
  static double levelOf(const Entry& e);
  static std::uint32_t orderOf(const Entry& e) {
    return static_cast<std::uint32_t>(e.tail >> 32);
  }
  static int positionOf(const Entry& e) {
    return static_cast<int>(e.tail & kPositionBits);
  }
  static bool before(const Entry& a, const Entry& b) {
    return a.key < b.key || (a.key == b.key && a.tail < b.tail);
  }
  static constexpr int kFanBits = 2;
  static constexpr int kFan = 1 << kFanBits;

  // An empty entry has the largest key and order kNone: it loses to every
  // event, an event at level +inf included.
  static Entry none();
  const Entry& top() const { return tiers_.back()[0]; }
  // Sizes the tiers for `positions` positions; new entries are empty.
  void layout(int positions);
  // The first of the four entries of a group.
  static const Entry* firstOfFour(const Entry* group);
  // Recomputes entry i of tier t from its children in tier t - 1; false
  // when its winner stayed the same.
  bool recompute(std::size_t t, std::size_t i);

  std::uint32_t inserted_ = 0;
  // tiers_[0] holds the event of every position, each further tier the
  // winners of groups of four below; the last tier has one entry. Every
  // tier is padded with empty entries to a whole number of groups.
  std::vector<std::vector<Entry, LargePageAllocator<Entry>>> tiers_;
};

// The usual map of doubles to unsigned numbers of the same order: a positive
// number gains the sign bit, a negative one has all its bits flipped. Zero of
// either sign maps to the key of +0.0.
inline EventQueue::Entry EventQueue::encode(double level,
                                            std::uint32_t order,
                                            int position) {
  const std::uint64_t sign = std::uint64_t(1) << 63;
  std::uint64_t bits;
  std::memcpy(&bits, &level, sizeof bits);
  const bool negativeZero = level == 0 && bits == sign;
  if (level == 0) bits = 0;
  const std::uint64_t key = (bits & sign) ? ~bits : (bits | sign);
  const std::uint64_t tail = (std::uint64_t(order) << 32) |
                             (negativeZero ? kNegativeZero : 0) |
                             static_cast<std::uint32_t>(position);
  return Entry{tail, key};
}

inline double EventQueue::levelOf(const Entry& e) {
  const std::uint64_t sign = std::uint64_t(1) << 63;
  std::uint64_t bits = (e.key & sign) ? (e.key & ~sign) : ~e.key;
  if (e.tail & kNegativeZero) bits = sign;
  double level;
  std::memcpy(&level, &bits, sizeof level);
  return level;
}

}  // namespace nosplit
}  // namespace kelto
