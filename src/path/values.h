// Values of a finished path given as flat arrays: the form in which the R
// layer keeps a path once the engine has computed it.
//
// Node i is one cluster during its life: it comes into being at start[i]
// with coefficient beta[i] and moves with slope[i] until the start of its
// parent (parent[i]; 0 for a final cluster, which lives for ever). Its
// members are size[i] group positions (in increasing order of the groups'
// means), members[first[i] .. first[i] + size[i] - 1], or, when members is
// null, the range first[i] .. first[i] + size[i] - 1 itself. Node numbers,
// positions and indices count from 1, as R counts.
// Node i is current on [start[i], end[i]): every group lies in exactly one
// current cluster at every level (the caller checks that ends never come
// before starts).
//
// Both evaluations share the levels out over `threads` threads; every value
// comes out the same at any thread count.
#pragma once

namespace kelto {

struct FlatPath {
  int K = 0;      // groups
  int nodes = 0;
  const double* start = nullptr;
  const double* beta = nullptr;
  const double* slope = nullptr;
  const int* parent = nullptr;  // 0 for none
  const int* first = nullptr;
  const int* size = nullptr;
  const int* members = nullptr;  // or null
};

// The coefficient of every group at every level of `levels` (L values,
// increasing) into values[row - 1 + K * j], row being rowOf[position - 1]
// (or the position itself when rowOf is null); when `cluster` is not null, the
// number of the group's cluster there too: 1, 2, ... in order of the
// clusters' lowest members.
// With `nodeValue` (one value per node), a node's coefficient is that
// constant instead of its line: the refitted path (see nodeMeans).
void pathValues(const FlatPath& path, const double* levels, int L,
                const int* rowOf, double* values, int* cluster,
                const double* nodeValue = nullptr, int threads = 1);

// err[j] += sum over the groups of testSizes[p - 1] * (coefficient at
// levels[j] - testMeans[p - 1])^2, p the group's position, at every level
// (L values, increasing).
void pathErrors(const FlatPath& path, const double* levels, int L,
                const double* testMeans, const double* testSizes,
                double* err, const double* nodeValue = nullptr,
                int threads = 1);

// The mean of every node's members' observations: sum of sizes[p] *
// means[p] over its members p over the sum of their sizes (by position); a
// node of one group takes that group's mean exactly. A fusion tree's nodes
// add up their two parts' sums, so that K nodes cost O(K).
void nodeMeans(const FlatPath& path, const double* means,
               const double* sizes, double* out);

}  // namespace kelto
