// A finished path evaluated at the listed levels of "lambdalist": the rows
// of the prediction table and the test error of a fold, for either kind of
// path.
//
// Each path kind lists its records in the order of its own walk
// (PathRecord); from there on both kinds share one selection of levels, one
// layout of the rows and one sum of the errors. The table rows and the error
// entries are independent of each other, so both are filled on several
// threads: every row is computed by the same expression, and every error
// entry receives its terms in walk order, whatever the thread count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "parallel/parallel.h"

namespace kelto {

// The run of listed levels [first, end) at which one record is evaluated,
// and the work it brings to each of them (its number of groups, say).
struct LevelRun {
  int first = 0;
  int end = 0;
  std::int64_t work = 0;
};

// A range of levels [from, to) and the runs that reach into it: their
// indices, increasing.
struct LevelRange {
  int from = 0;
  int to = 0;
  std::vector<int> runs;
};

// Calls work(range, worker) for consecutive ranges that cover the levels
// 0 .. L - 1 once, on up to `threads` threads: ranges of about equal work, a
// few per thread, and the whole list in one range when it is too little
// work to share. The caller polls the interrupt key before each of its
// ranges.
void forEachLevelRange(
    const std::vector<LevelRun>& runs, int L, int threads,
    const std::function<void(const LevelRange&, const Worker&)>& work);

// One record of a finished path: a cluster of `count` groups, the ones of
// `members` (sorted) or, when that is null, the `count` groups from `first`
// on; its coefficient at level x is beta + (x - lambda) * slope. It is in
// force from `lambda` up to `top`, the level of the record it became; a
// record without successor (hasTop false) from `lambda` upwards.
struct PathRecord {
  double beta = 0.0;
  double lambda = 0.0;
  double slope = 0.0;
  double top = 0.0;
  bool hasTop = false;
  int first = 0;
  int count = 0;
  const int* members = nullptr;

  int group(int j) const { return members ? members[j] : first + j; }
};

// Where the rows of every record go in the prediction table. A record's
// rows are those of the listed levels of its interval: from the first level
// at or below its successor's (a final record: from the first level), while
// the levels stay at or above its own. They come in record order, then
// level order, then, when rows are per member, member order.
struct PredictionLayout {
  bool perMember = false;
  std::vector<int> firstLevel, endLevel;  // per record: levels [first, end)
  std::vector<std::size_t> firstRow;      // per record, and the total last
  std::size_t rows() const { return firstRow.back(); }
};

PredictionLayout layPredictions(const std::vector<PathRecord>& records,
                                const double* levels, int L, bool perMember,
                                int threads);

// The columns of the prediction table, each with layout.rows() entries.
// With rows per member `group` receives the 1-based group of the row and
// `lastGroup` is unused; otherwise they receive the 1-based first and last
// group of the record.
struct PredictionColumns {
  double* beta = nullptr;
  double* lambda = nullptr;
  double* slope = nullptr;
  int* group = nullptr;
  int* lastGroup = nullptr;
};

void fillPredictions(const std::vector<PathRecord>& records,
                     const PredictionLayout& layout, const double* levels,
                     const PredictionColumns& out, int threads);

// Adds to err[l], for every listed level (expected in increasing order),
// sum n_k (b_k - m_k)^2 over the groups with a fitted coefficient b_k there,
// m_k and n_k being the test means and sizes. A record with a successor
// fits on [lambda, top) with its line; a final record from the first listed
// level at or above its lambda upwards with its beta alone, and its total is
// computed once. The terms reach err[l] record by record and, within a
// record, group by group.
void addTestErrors(const std::vector<PathRecord>& records,
                   const double* levels, int L, const double* testMeans,
                   const double* testSizes, double* err, int threads);

}  // namespace kelto
