#include "evaluation/levels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "parallel/parallel.h"

namespace kelto {

namespace {

// The listed levels, with the searches that pick a record's run of them.
// Each search is a scan from the start of the list, as the selection rules
// read; on a list in the expected order (and without NaN) the same index is
// found by bisection.
class LevelList {
 public:
  LevelList(const double* levels, int L) : v_(levels), L_(L) {
    for (int i = 0; i < L; ++i) {
      if (std::isnan(v_[i])) {
        increasing_ = decreasing_ = false;
        return;
      }
    }
    for (int i = 0; i + 1 < L; ++i) {
      if (!(v_[i] <= v_[i + 1])) increasing_ = false;
      if (!(v_[i] >= v_[i + 1])) decreasing_ = false;
    }
  }

  // Prediction runs, for a list from the largest level down.
  int firstAtMost(double x) const {
    return skip(0, decreasing_, [x](double v) { return !(v <= x); });
  }
  int endAtLeast(int from, double x) const {
    return skip(from, decreasing_, [x](double v) { return v >= x; });
  }
  // Error runs, for a list from the smallest level up.
  int firstAtLeast(double x) const {
    return skip(0, increasing_, [x](double v) { return !(v >= x); });
  }
  int endBelow(int from, double x) const {
    return skip(from, increasing_, [x](double v) { return v < x; });
  }

 private:
  // The first index from `from` on at which keep() fails. `ordered` says
  // that keep() holds on a leading part of the list and nowhere after it.
  template <class Keep>
  int skip(int from, bool ordered, Keep keep) const {
    if (ordered)
      return static_cast<int>(std::partition_point(v_ + from, v_ + L_, keep) -
                              v_);
    int i = from;
    while (i < L_ && keep(v_[i])) ++i;
    return i;
  }

  const double* v_;
  int L_;
  bool increasing_ = true;
  bool decreasing_ = true;
};

// Prediction rows go out in chunks of this many.
constexpr std::size_t kRowsPerChunk = std::size_t(1) << 15;

// The least work (evaluated group-levels) worth a range of levels of its
// own, and ranges per thread, so that a busy thread holds up no one.
constexpr std::int64_t kWorkPerRange = std::int64_t(1) << 14;
constexpr int kRangesPerThread = 4;

// The levels at which consecutive ranges of about equal work begin, then L.
std::vector<int> rangeBounds(const std::vector<LevelRun>& runs, int L,
                             int threads) {
  std::vector<int> bounds{0};
  if (threads > 1 && L > 1) {
    std::vector<std::int64_t> work(static_cast<std::size_t>(L) + 1, 0);
    for (const LevelRun& run : runs) {
      if (run.first >= run.end) continue;
      work[run.first] += run.work;
      work[run.end] -= run.work;
    }
    std::int64_t total = 0, running = 0;
    for (int l = 0; l < L; ++l) {
      running += work[l];
      work[l] = running;
      total += running;
    }
    const std::int64_t wanted = std::min<std::int64_t>(
        {static_cast<std::int64_t>(threads) * kRangesPerThread,
         total / kWorkPerRange, L});
    std::int64_t done = 0;
    for (int l = 0, range = 1; l + 1 < L && range < wanted; ++l) {
      done += work[l];
      if (done * wanted >= range * total) {
        bounds.push_back(l + 1);
        ++range;
      }
    }
  }
  bounds.push_back(L);
  return bounds;
}

// Writes the rows [from, to) of the prediction table.
void writeRows(const std::vector<PathRecord>& records,
               const PredictionLayout& layout, const double* levels,
               const PredictionColumns& out, std::size_t from,
               std::size_t to) {
  const std::vector<std::size_t>& firstRow = layout.firstRow;
  std::size_t rec = static_cast<std::size_t>(
      std::upper_bound(firstRow.begin(), firstRow.end(), from) -
      firstRow.begin() - 1);
  std::size_t row = from;
  for (; row < to; ++rec) {
    if (firstRow[rec] == firstRow[rec + 1]) continue;
    const PathRecord& r = records[rec];
    const std::size_t width =
        layout.perMember ? static_cast<std::size_t>(r.count) : 1;
    const std::size_t offset = row - firstRow[rec];
    int level = layout.firstLevel[rec] + static_cast<int>(offset / width);
    std::size_t j = offset % width;
    for (; level < layout.endLevel[rec] && row < to; ++level, j = 0) {
      const double x = levels[level];
      const double beta = r.beta + (x - r.lambda) * r.slope;
      for (; j < width && row < to; ++j, ++row) {
        out.beta[row] = beta;
        out.lambda[row] = x;
        out.slope[row] = r.slope;
        if (layout.perMember) {
          out.group[row] = r.group(static_cast<int>(j)) + 1;
        } else {
          out.group[row] = r.first + 1;
          out.lastGroup[row] = r.first + r.count;
        }
      }
    }
  }
}

// The run of listed levels at which a record is scored; a final record's
// run reaches the end of the list and adds its total there.
struct ErrorRun {
  int first = 0;
  int end = 0;
  bool constant = false;
  double total = 0.0;
};

std::vector<ErrorRun> errorRuns(const std::vector<PathRecord>& records,
                                const LevelList& list, int L,
                                const double* testMeans,
                                const double* testSizes) {
  std::vector<ErrorRun> runs(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    const PathRecord& r = records[i];
    ErrorRun& run = runs[i];
    if (r.hasTop && r.lambda == r.top) continue;
    run.first = list.firstAtLeast(r.lambda);
    if (run.first == L) {
      run.end = L;
      continue;
    }
    if (r.hasTop) {
      run.end = list.endBelow(run.first, r.top);
      continue;
    }
    run.end = L;
    run.constant = true;
    for (int j = 0; j < r.count; ++j) {
      const int k = r.group(j);
      const double d = r.beta - testMeans[k];
      run.total += testSizes[k] * (d * d);
    }
  }
  return runs;
}

}  // namespace

void forEachLevelRange(
    const std::vector<LevelRun>& runs, int L, int threads,
    const std::function<void(int, int, const Worker&)>& work) {
  if (L <= 0) return;
  const std::vector<int> bounds = rangeBounds(runs, L, threads);
  forEachChunk(threads, static_cast<int>(bounds.size()) - 1,
               [&](int range, const Worker& worker) {
                 work(bounds[range], bounds[range + 1], worker);
               });
}

PredictionLayout layPredictions(const std::vector<PathRecord>& records,
                                const double* levels, int L, bool perMember) {
  const LevelList list(levels, L);
  PredictionLayout layout;
  layout.perMember = perMember;
  layout.firstLevel.resize(records.size());
  layout.endLevel.resize(records.size());
  layout.firstRow.resize(records.size() + 1);
  std::size_t rows = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const PathRecord& r = records[i];
    const int first = r.hasTop ? list.firstAtMost(r.top) : 0;
    const int end = list.endAtLeast(first, r.lambda);
    layout.firstLevel[i] = first;
    layout.endLevel[i] = end;
    layout.firstRow[i] = rows;
    rows += static_cast<std::size_t>(end - first) *
            (perMember ? static_cast<std::size_t>(r.count) : 1);
  }
  layout.firstRow.back() = rows;
  return layout;
}

void fillPredictions(const std::vector<PathRecord>& records,
                     const PredictionLayout& layout, const double* levels,
                     const PredictionColumns& out, int threads) {
  const std::size_t rows = layout.rows();
  const std::size_t chunks = (rows + kRowsPerChunk - 1) / kRowsPerChunk;
  forEachChunk(threads, static_cast<int>(chunks),
               [&](int chunk, const Worker&) {
                 const std::size_t from = chunk * kRowsPerChunk;
                 writeRows(records, layout, levels, out, from,
                           std::min(rows, from + kRowsPerChunk));
               });
}

void addTestErrors(const std::vector<PathRecord>& records,
                   const double* levels, int L, const double* testMeans,
                   const double* testSizes, double* err, int threads) {
  if (L <= 0) return;
  const LevelList list(levels, L);
  const std::vector<ErrorRun> runs =
      errorRuns(records, list, L, testMeans, testSizes);
  std::vector<LevelRun> work(runs.size());
  for (std::size_t i = 0; i < runs.size(); ++i)
    work[i] = {runs[i].first, runs[i].end,
               runs[i].constant ? 1 : records[i].count};
  forEachLevelRange(work, L, threads, [&](int a, int b, const Worker&) {
    // The line of the record at each level of its run, computed once for
    // all of its groups.
    std::vector<double> fit(static_cast<std::size_t>(b - a));
    for (std::size_t i = 0; i < records.size(); ++i) {
      const ErrorRun& run = runs[i];
      const int from = std::max(run.first, a), to = std::min(run.end, b);
      if (from >= to) continue;
      if (run.constant) {
        for (int l = from; l < to; ++l) err[l] += run.total;
        continue;
      }
      const PathRecord& r = records[i];
      const int n = to - from;
      double* line = fit.data();
      double* sum = err + from;
      for (int l = 0; l < n; ++l)
        line[l] = (levels[from + l] - r.lambda) * r.slope + r.beta;
      for (int j = 0; j < r.count; ++j) {
        const int k = r.group(j);
        const double mean = testMeans[k], size = testSizes[k];
        for (int l = 0; l < n; ++l) {
          const double d = line[l] - mean;
          sum[l] += size * (d * d);
        }
      }
    }
  });
}

}  // namespace kelto
