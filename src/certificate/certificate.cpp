#include "certificate/certificate.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <numeric>

#include "flow/dense_flow.h"
#include "host/host.h"
#include "parallel/parallel.h"

namespace kelto {

namespace {

double weightOf(const FusedProblem& p, int k, int l) {
  return p.weights[static_cast<std::size_t>(k) * static_cast<std::size_t>(p.K) +
                   static_cast<std::size_t>(l)];
}

double sign(double x) { return x > 0 ? 1.0 : (x < 0 ? -1.0 : 0.0); }

// Checks clusters one at a time, reusing its buffers.
class ClusterCheck {
 public:
  ClusterCheck(const FusedProblem& p, bool poll) : p_(p) {
    flow_.setMostMembers(p.K);
    flow_.setPolling(poll);
  }

  // The violation of the cluster `members` (0-based positions) at level
  // `lambda`, given the pull from outside of every member per unit of
  // lambda (`outside`, aligned with `members`) and the cluster's
  // coefficient `beta`. With `limit`, the violation per unit of lambda as
  // lambda grows without bound, `slope` being the coefficient's.
  double violation(const std::vector<int>& members,
                   const std::vector<double>& outside, double lambda,
                   double beta, bool limit, double slope) {
    const int c = static_cast<int>(members.size());
    supply_.resize(static_cast<std::size_t>(c));
    for (int i = 0; i < c; ++i) {
      const int k = members[static_cast<std::size_t>(i)];
      supply_[i] = limit ? -p_.sizes[k] * slope - outside[i]
                         : p_.sizes[k] * (p_.means[k] - beta) - lambda * outside[i];
    }
    if (c == 1) return std::fabs(supply_[0]);
    PairWeights w;
    w.base = p_.weights;
    w.ld = static_cast<std::size_t>(p_.K);
    w.index = members.data();
    flow_.solve(c, w, limit ? 1.0 : lambda, supply_.data());
    return flow_.shortfall();
  }

 private:
  const FusedProblem& p_;
  std::vector<double> supply_;
  DenseFlow flow_;
};

// The pull from outside, per unit of lambda, on every member of the cluster
// `members` with coefficient `beta`, the other groups at `values`. The
// groups at beta (inside, or tied with the cluster) pull neither way; the
// weights are finite, so a sign of 0 drops them.
std::vector<double> outsidePull(const FusedProblem& p,
                                const std::vector<int>& members, double beta,
                                const double* values, std::vector<double>& signs) {
  signs.resize(static_cast<std::size_t>(p.K));
  for (int l = 0; l < p.K; ++l) signs[static_cast<std::size_t>(l)] = sign(beta - values[l]);
  const double* g = signs.data();
  std::vector<double> out(members.size(), 0.0);
  for (std::size_t i = 0; i < members.size(); ++i) {
    const double* row = p.weights + static_cast<std::size_t>(members[i]) * p.K;
    // Four running sums: independent adds the processor can overlap.
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    int l = 0;
    for (; l + 4 <= p.K; l += 4) {
      s0 += row[l] * g[l];
      s1 += row[l + 1] * g[l + 1];
      s2 += row[l + 2] * g[l + 2];
      s3 += row[l + 3] * g[l + 3];
    }
    for (; l < p.K; ++l) s0 += row[l] * g[l];
    out[i] = (s0 + s1) + (s2 + s3);
  }
  return out;
}

double maxRowSum(const FusedProblem& p) {
  double best = 0;
  for (int k = 0; k < p.K; ++k) {
    double s = 0;
    for (int l = 0; l < p.K; ++l)
      if (l != k) s += weightOf(p, k, l);
    best = std::max(best, s);
  }
  return best;
}

std::vector<int> nodeMembers(const FlatPath& path, int i) {
  std::vector<int> m(static_cast<std::size_t>(path.size[i]));
  for (int j = 0; j < path.size[i]; ++j) {
    const int index = path.first[i] - 1 + j;
    m[static_cast<std::size_t>(j)] =
        (path.members ? path.members[index] : index + 1) - 1;
  }
  return m;
}

}  // namespace

double problemScale(const FusedProblem& p, double lambda) {
  double total = 0, weighted = 0;
  for (int k = 0; k < p.K; ++k) {
    total += p.sizes[k];
    weighted += p.sizes[k] * p.means[k];
  }
  const double mean = total > 0 ? weighted / total : 0;
  double spread = 0;
  for (int k = 0; k < p.K; ++k)
    spread = std::max(spread, p.sizes[k] * std::fabs(p.means[k] - mean));
  return spread + lambda * maxRowSum(p);
}

std::vector<double> levelViolations(const FusedProblem& p, const FlatPath& path,
                                    const double* levels, int L) {
  std::vector<double> result(static_cast<std::size_t>(L), 0.0);
  std::vector<double> values(static_cast<std::size_t>(p.K));
  std::vector<int> order(static_cast<std::size_t>(p.K));
  const double spread = problemScale(p, 0);
  const double rows = maxRowSum(p);
  ClusterCheck check(p, true);
  std::vector<double> signs;
  for (int j = 0; j < L; ++j) {
    const double lambda = levels[j];
    pathValues(path, &levels[j], 1, nullptr, values.data(), nullptr);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return values[a] < values[b]; });
    double worst = 0;
    for (std::size_t i = 0; i < order.size();) {
      std::size_t e = i + 1;
      while (e < order.size() && values[order[e]] == values[order[i]]) ++e;
      std::vector<int> members(order.begin() + static_cast<long>(i),
                               order.begin() + static_cast<long>(e));
      std::sort(members.begin(), members.end());
      const double beta = values[order[i]];
      const std::vector<double> out =
          outsidePull(p, members, beta, values.data(), signs);
      const double v = check.violation(members, out, lambda, beta, false, 0);
      worst = (v > worst || v != v) ? v : worst;
      i = e;
      pollInterrupt();
    }
    const double scale = spread + lambda * rows;
    result[static_cast<std::size_t>(j)] = scale > 0 ? worst / scale : worst;
  }
  return result;
}

namespace {

// One check of the certificate: a cluster at a level (or in the limit), and
// the scale its violation is relative to.
struct CheckAt {
  double lambda = 0, beta = 0;
  bool limit = false;
  double slope = 0;
  double scale = 0, level = 0;
  double violation = 0;
};

// The checks of one node: at its end (or in the limit), and at its start
// for a part of a split; the groups' values at a level inside its life are
// row `row` of the batch's values.
struct NodeChecks {
  int node = 0;
  std::vector<int> members;
  std::size_t row = 0;
  CheckAt at[2];
  int n = 0;
};

}  // namespace

PathCertificate certifyPath(const FusedProblem& p, const FlatPath& path,
                            int threads) {
  PathCertificate best;
  const double spread = problemScale(p, 0);
  const double rows = maxRowSum(p);
  const int n = path.nodes;
  std::vector<double> end(static_cast<std::size_t>(n),
                          std::numeric_limits<double>::infinity());
  std::vector<char> splitPart(static_cast<std::size_t>(n), 0);
  for (int i = 0; i < n; ++i)
    if (path.parent[i] > 0) end[i] = path.start[path.parent[i] - 1];
  // A part of a split is the parent of the cluster that split alone (the
  // upper part), or a node that is no one's parent yet no leaf, which all
  // start at 0 (the lower part).
  {
    std::vector<int> children(static_cast<std::size_t>(n), 0);
    for (int i = 0; i < n; ++i)
      if (path.parent[i] > 0) ++children[path.parent[i] - 1];
    for (int i = 0; i < n; ++i)
      splitPart[i] = children[i] == 1 ||
                     (children[i] == 0 && (path.size[i] > 1 || path.start[i] > 0));
  }

  // Every node is looked at inside its life, where the other clusters lie
  // strictly above or below it.
  std::vector<int> nodes;
  std::vector<double> at;
  for (int i = 0; i < n; ++i) {
    const double s = path.start[i];
    if (!(s < end[i])) continue;  // never current
    nodes.push_back(i);
    at.push_back(std::isinf(end[i]) ? 2 * s + 1 : s + (end[i] - s) / 2);
  }
  std::vector<int> byLevel(nodes.size());
  std::iota(byLevel.begin(), byLevel.end(), 0);
  std::sort(byLevel.begin(), byLevel.end(),
            [&](int a, int b) { return at[a] < at[b]; });

  auto record = [&](double v, double scale, double level, int node) {
    const double rel = scale > 0 ? v / scale : v;
    ++best.checks;
    if (rel > best.violation || (rel != rel && best.violation == best.violation)) {
      best.violation = rel;
      best.level = level;
      best.node = node + 1;
    }
  };

  // The levels are visited in increasing order, and every group's current
  // node followed along: a node takes its members over at its start. The
  // values of a batch of checks are found so, in order; their pulls and
  // flows, which depend on nothing else, on all threads; and their results
  // are taken in order again, so that the answer does not depend on the
  // threads.
  std::vector<int> byStart(nodes);
  std::sort(byStart.begin(), byStart.end(),
            [&](int a, int b) { return path.start[a] < path.start[b]; });
  std::vector<int> owner(static_cast<std::size_t>(p.K), -1);
  std::size_t started = 0;
  std::vector<NodeChecks> batch;
  // Large batches keep the threads busy beside the few large clusters;
  // their values take at most 32 MB (or 256 levels' worth).
  const std::size_t batchSize = std::max<std::size_t>(
      256, (std::size_t{1} << 22) / static_cast<std::size_t>(std::max(p.K, 1)));
  std::vector<double> values;  // batchSize x K
  // One checker a thread, kept from batch to batch with its buffers.
  std::vector<std::unique_ptr<ClusterCheck>> checkers;
  std::vector<std::vector<double>> signs(static_cast<std::size_t>(std::max(threads, 1)));
  for (int t = 0; t < std::max(threads, 1); ++t)
    checkers.push_back(std::make_unique<ClusterCheck>(p, threads <= 1));
  const std::size_t K = static_cast<std::size_t>(p.K);
  for (std::size_t first = 0; first < byLevel.size(); first += batchSize) {
    const std::size_t last = std::min(byLevel.size(), first + batchSize);
    batch.assign(last - first, NodeChecks());
    values.resize((last - first) * K);
    for (std::size_t b = first; b < last; ++b) {
      const int i = byLevel[b];
      const double level = at[static_cast<std::size_t>(i)];
      for (; started < byStart.size() && path.start[byStart[started]] <= level;
           ++started) {
        const int g = byStart[started];
        for (int k : nodeMembers(path, g)) owner[static_cast<std::size_t>(k)] = g;
      }
      NodeChecks& w = batch[b - first];
      w.row = b - first;
      double* v = &values[w.row * K];
      for (std::size_t k = 0; k < K; ++k) {
        const int o = owner[k];
        v[k] = path.beta[o] + (level - path.start[o]) * path.slope[o];
      }
      const int node = nodes[static_cast<std::size_t>(i)];
      w.node = node;
      w.members = nodeMembers(path, node);
      const double beta0 = path.beta[node];
      const double start = path.start[node];
      CheckAt& e = w.at[w.n++];
      if (std::isinf(end[node])) {
        e.limit = true;
        e.slope = path.slope[node];
        e.scale = rows;
        e.level = end[node];
      } else {
        e.lambda = end[node];
        e.beta = beta0 + (end[node] - start) * path.slope[node];
        e.scale = spread + end[node] * rows;
        e.level = end[node];
      }
      if (splitPart[node]) {
        CheckAt& s = w.at[w.n++];
        s.lambda = start;
        s.beta = beta0;
        s.scale = spread + start * rows;
        s.level = start;
      }
      pollInterrupt();
    }
    ChunkQueue queue(static_cast<int>(batch.size()));
    std::atomic<int> nextSlot{0};
    runParallel(threads, [&](const Worker& worker) {
      const std::size_t slot = static_cast<std::size_t>(nextSlot++);
      ClusterCheck& check = *checkers[slot];
      int k = 0;
      while (queue.next(worker, k)) {
        NodeChecks& w = batch[static_cast<std::size_t>(k)];
        const double* v = &values[w.row * K];
        const std::vector<double> out =
            outsidePull(p, w.members, v[w.members[0]], v, signs[slot]);
        for (int j = 0; j < w.n; ++j) {
          CheckAt& c = w.at[j];
          c.violation = check.violation(w.members, out, c.lambda, c.beta,
                                        c.limit, c.slope);
        }
      }
    });
    for (const NodeChecks& w : batch)
      for (int j = 0; j < w.n; ++j)
        record(w.at[j].violation, w.at[j].scale, w.at[j].level, w.node);
  }
  return best;
}

}  // namespace kelto
