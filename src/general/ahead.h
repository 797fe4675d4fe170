// Checks on levels run ahead of the path, on helper threads.
//
// A check on levels reads only what the path never changes while the
// cluster is current (its members' lines, the weights, the data), so the
// check of a cluster that the path is expected to make soon can run on
// another thread before the path gets there. When the path makes that
// cluster, the outcome is taken if the cluster is, to the bit, the one
// foreseen (made of the same two clusters, with the same level,
// coefficient and slope); anything else foreseen is dropped. The path takes
// every step in its own order and each check gives what it would give on the
// caller, so the results do not depend on the number of threads: only the
// time does, through how well the path was foreseen.
#pragma once

#include <atomic>
#include <exception>
#include <memory>
#include <vector>

#include "general/group.h"
#include "general/level_check.h"
#include "parallel/parallel.h"

namespace kelto {
namespace withsplit {

// A cluster the path is expected to make, and its check.
struct Forecast;

// One of the two clusters that make a forecast: a current cluster, or a
// cluster itself foreseen.
struct Side {
  const Group* cluster = nullptr;
  std::shared_ptr<Forecast> foreseen;

  int ngroups() const;
  const std::vector<int>& members() const;
  const MemberLines& lines() const;
  int nbind() const;
  double beta() const;
  double slope() const;
  double lambda() const;
};

struct Forecast {
  Side lower, upper;   // fused at `lambda`; or `part`, a part of a split
  const Group* part = nullptr;
  std::vector<int> members;
  MemberLines lines;
  int nbind = 0;
  double beta = 0, slope = 0, lambda = 0;

  enum State { Waiting, Running, Done };
  std::atomic<int> state{Waiting};
  LevelOutcome outcome;
  std::exception_ptr failure;
  // Read and written by the caller only.
  const Group* made = nullptr;  // the cluster the path made as foreseen
  bool dropped = false;
  bool started = false;         // handed to the helpers
};

class ChecksAhead {
 public:
  // Up to `helpers` threads, each with checks of its own, of at most
  // `largest` members; `most` forecasts at a time; checks of fewer than
  // `smallest` members are not worth a thread.
  ChecksAhead(int helpers, int most, int smallest, int largest,
              const MainGraph& graph,
              const std::vector<int>& leafSizes,
              const std::vector<double>& means, double tolerance);

  // The helpers a run on `threads` threads keeps for K groups.
  static int helpersFor(int threads, int K);

  // The fewest members of a check worth a thread.
  int smallest() const { return smallest_; }

  // Whether a new forecast may be made.
  bool room() const { return static_cast<int>(forecasts_.size()) < most_; }

  // The forecast of the fusion of `lower` and `upper` at `level`: the one
  // already made, or a new one. Its check starts on a helper when it is
  // worth a thread and the fusion is not `soon` (the path's very next step, which the caller would only wait
  // for); the others are only checked if the path gets there. Null when
  // there is no room for a forecast.
  std::shared_ptr<Forecast> fusion(const Side& lower, const Side& upper,
                                   double level, const MainGraph& graph,
                                   bool soon);

  // Starts the check of P, a part of a split just made, at its level, if it
  // is worth a thread.
  void part(const Group& P);

  // The outcome of the check of Q, just made, at `level`, its own, when it
  // was foreseen: from a helper (waited for if running), or found here with
  // `here` when no helper began it. Rethrows its failure.
  bool take(const Group& Q, double level, LevelChecker& here,
            LevelOutcome& out);

  // Drops the forecasts of clusters the path can no longer make.
  void prune();

 private:
  void start(const std::shared_ptr<Forecast>& f);
  // Runs here the first check handed to the helpers that none has begun;
  // false when there is none.
  bool runWaiting(LevelChecker& here);

  int most_;
  int smallest_;
  std::vector<std::shared_ptr<Forecast>> forecasts_;
  std::vector<std::unique_ptr<LevelChecker>> checkers_;  // one a helper
  TaskTeam team_;  // last: its threads end before the rest is freed
};

}  // namespace withsplit
}  // namespace kelto
