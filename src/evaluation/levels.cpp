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
    if (ordered) {
      // Bisection of the whole list, without branches on the data (they
      // would mostly be mispredicted) and without waiting for `from`, so
      // that the searches of a record overlap: the first index at which
      // keep() fails is in [base, base + n].
      if (L_ == 0) return from;
      const double* base = v_;
      int n = L_;
      while (n > 1) {
        const int half = n / 2;
        base = keep(base[half]) ? base + half : base;
        n -= half;
      }
      return std::max(from, static_cast<int>(base - v_) + (keep(*base) ? 1 : 0));
    }
    int i = from;
    while (i < L_ && keep(v_[i])) ++i;
    return i;
  }

 private:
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
constexpr int kRangesPerThread = 2;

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

// Records go out in chunks of this many for the searches of their runs.
constexpr std::size_t kRecordsPerChunk = 4096;

// Calls each(i) for every record i < n, on up to `threads` threads.
template <class Each>
void forEachRecord(std::size_t n, int threads, Each&& each) {
  const std::size_t chunks = (n + kRecordsPerChunk - 1) / kRecordsPerChunk;
  forEachChunk(threads, static_cast<int>(chunks), [&](int chunk, const Worker&) {
    const std::size_t from = chunk * kRecordsPerChunk;
    const std::size_t to = std::min(n, from + kRecordsPerChunk);
    for (std::size_t i = from; i < to; ++i) each(i);
  });
}

// The runs of listed levels at which the records are scored; a final
// record's run reaches the end of the list and adds its total there.
struct ErrorRuns {
  std::vector<LevelRun> levels;  // work: the groups scored at each level
  std::vector<unsigned char> constant;
  std::vector<double> total;
};

// Runs shorter than this are summed level by level, each level's sum held
// in a register across the record's groups; longer ones group by group,
// many levels side by side.
constexpr int kShortRun = 8;

// s plus, group by group, size * (fit - mean)^2 over the record's groups.
double addGroupSquares(const PathRecord& r, double fit, const double* means,
                       const double* sizes, double s) {
  for (int j = 0; j < r.count; ++j) {
    const int k = r.group(j);
    const double d = fit - means[k];
    s += sizes[k] * (d * d);
  }
  return s;
}

// The loops below go in blocks of fixed length, which the compiler turns
// into vector code (the same roundings, element by element).
constexpr int kBlock = 8;

// line[l] = the record's coefficient at levels[l], for l < n.
void fillLine(const double* __restrict levels, int n, const PathRecord& r,
              double* __restrict line) {
  const double lambda = r.lambda, slope = r.slope, beta = r.beta;
  int l = 0;
  for (; l + kBlock <= n; l += kBlock) {
    for (int i = 0; i < kBlock; ++i)
      line[l + i] = (levels[l + i] - lambda) * slope + beta;
  }
  for (; l < n; ++l) line[l] = (levels[l] - lambda) * slope + beta;
}

// sum[l] += size * (line[l] - mean)^2 for l < n.
void addLevelSquares(const double* __restrict line, int n, double mean,
                     double size, double* __restrict sum) {
  int l = 0;
  for (; l + kBlock <= n; l += kBlock) {
    for (int i = 0; i < kBlock; ++i) {
      const double d = line[l + i] - mean;
      sum[l + i] += size * (d * d);
    }
  }
  for (; l < n; ++l) {
    const double d = line[l] - mean;
    sum[l] += size * (d * d);
  }
}

// Record i's run, and a final record's total.
void errorRun(const PathRecord& r, const LevelList& list, int L,
              const double* testMeans, const double* testSizes,
              ErrorRuns& runs, std::size_t i) {
  LevelRun& run = runs.levels[i];
  if (r.hasTop && r.lambda == r.top) return;
  run.first = list.firstAtLeast(r.lambda);
  run.work = r.count;
  if (run.first == L) {
    run.end = L;
  } else if (r.hasTop) {
    run.end = list.endBelow(run.first, r.top);
  } else {
    run.end = L;
    run.work = 1;
    runs.constant[i] = 1;
    double total = 0.0;
    for (int j = 0; j < r.count; ++j) {
      const int k = r.group(j);
      const double d = r.beta - testMeans[k];
      total += testSizes[k] * (d * d);
    }
    runs.total[i] = total;
  }
}

ErrorRuns errorRuns(const std::vector<PathRecord>& records,
                    const LevelList& list, int L, const double* testMeans,
                    const double* testSizes, int threads) {
  ErrorRuns runs;
  runs.levels.resize(records.size());
  runs.constant.resize(records.size());
  runs.total.resize(records.size());
  forEachRecord(records.size(), threads, [&](std::size_t i) {
    errorRun(records[i], list, L, testMeans, testSizes, runs, i);
  });
  return runs;
}

}  // namespace

void forEachLevelRange(
    const std::vector<LevelRun>& runs, int L, int threads,
    const std::function<void(const LevelRange&, const Worker&)>& work) {
  if (L <= 0) return;
  const std::vector<int> bounds = rangeBounds(runs, L, threads);
  const int count = static_cast<int>(bounds.size()) - 1;
  // Each range lists the runs it meets, so that it reads only those.
  std::vector<LevelRange> ranges(static_cast<std::size_t>(count));
  std::vector<int> rangeOf(static_cast<std::size_t>(L));
  for (int r = 0; r < count; ++r) {
    ranges[r].from = bounds[r];
    ranges[r].to = bounds[r + 1];
    std::fill(rangeOf.begin() + bounds[r], rangeOf.begin() + bounds[r + 1], r);
  }
  auto forEachMet = [&](auto&& meet) {
    for (std::size_t i = 0; i < runs.size(); ++i) {
      if (runs[i].first >= runs[i].end) continue;
      for (int r = rangeOf[runs[i].first]; r < count && bounds[r] < runs[i].end;
           ++r)
        meet(r, static_cast<int>(i));
    }
  };
  std::vector<std::size_t> met(static_cast<std::size_t>(count), 0);
  forEachMet([&](int r, int) { ++met[r]; });
  for (int r = 0; r < count; ++r) ranges[r].runs.reserve(met[r]);
  forEachMet([&](int r, int i) { ranges[r].runs.push_back(i); });
  forEachChunk(threads, count, [&](int r, const Worker& worker) {
    work(ranges[r], worker);
  });
}

PredictionLayout layPredictions(const std::vector<PathRecord>& records,
                                const double* levels, int L, bool perMember,
                                int threads) {
  const LevelList list(levels, L);
  PredictionLayout layout;
  layout.perMember = perMember;
  layout.firstLevel.resize(records.size());
  layout.endLevel.resize(records.size());
  layout.firstRow.resize(records.size() + 1);
  forEachRecord(records.size(), threads, [&](std::size_t i) {
    const PathRecord& r = records[i];
    const int first = r.hasTop ? list.firstAtMost(r.top) : 0;
    layout.firstLevel[i] = first;
    layout.endLevel[i] = list.endAtLeast(first, r.lambda);
  });
  std::size_t rows = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    layout.firstRow[i] = rows;
    rows += static_cast<std::size_t>(layout.endLevel[i] - layout.firstLevel[i]) *
            (perMember ? static_cast<std::size_t>(records[i].count) : 1);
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
  const ErrorRuns runs =
      errorRuns(records, list, L, testMeans, testSizes, threads);
  forEachLevelRange(runs.levels, L, threads, [&](const LevelRange& range,
                                          const Worker&) {
    const int a = range.from, b = range.to;
    // The range's sums are kept apart while they grow, so that no two
    // threads write one cache line over and over at the ends of their
    // ranges. The line of a record at each level of its run is computed
    // once for all of its groups.
    std::vector<double> total(err + a, err + b);
    std::vector<double> fit(static_cast<std::size_t>(b - a));
    for (int i : range.runs) {
      const LevelRun& run = runs.levels[i];
      const int from = std::max(run.first, a), to = std::min(run.end, b);
      double* sum = total.data() + (from - a);
      if (runs.constant[i]) {
        for (int l = 0; l < to - from; ++l) sum[l] += runs.total[i];
        continue;
      }
      const PathRecord& r = records[i];
      const int n = to - from;
      double* line = fit.data();
      fillLine(levels + from, n, r, line);
      if (n < kShortRun) {
        for (int l = 0; l < n; ++l)
          sum[l] = addGroupSquares(r, line[l], testMeans, testSizes, sum[l]);
      } else {
        for (int j = 0; j < r.count; ++j) {
          const int k = r.group(j);
          addLevelSquares(line, n, testMeans[k], testSizes[k], sum);
        }
      }
    }
    std::copy(total.begin(), total.end(), err + a);
  });
}

}  // namespace kelto
