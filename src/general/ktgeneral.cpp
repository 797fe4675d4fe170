#include "general/ktgeneral.h"

#include <algorithm>
#include <iterator>

#include "host/host.h"
#include "parallel/parallel.h"

namespace kelto {

using withsplit::Group;

KTGeneral::KTGeneral(const double* means, int K, const double* sizes,
                     const double* variances, Scheme scheme, double gamma,
                     const double* W, int nrowW, int mxSplitSize, bool verbose,
                     double epsilon, double tolerance, int threads)
    : K(K),
      verbose(verbose),
      mxSplitSize(mxSplitSize),
      epsilon(epsilon),
      tolerance_(tolerance),
      scheme_(scheme),
      threads_(threads) {
  nrows = K;
  WeightInputs in;
  in.means = means;
  in.K = K;
  in.variances = variances;
  in.gamma = gamma;
  in.W = W;
  in.nrow = nrowW;

  calculateSlope(sizes, in);
  if (verbose) console("Graph Construction \n");
  buildGraph(sizes, in);
  if (tolerance_ > 0) {
    means_.assign(means, means + K);
    checker_ = std::make_unique<withsplit::LevelChecker>(
        graph, leafSizes_, means_, tolerance_, true, largestCheck());
  }
  initializeGroups(means, sizes);
  initializeEvents();
  run();
}

void KTGeneral::calculateSlope(const double* sizes, const WeightInputs& in) {
  std::vector<double> s = kelto::calculateSlope(scheme_, in, sizes);
  slopes.insert(slopes.end(), s.begin(), s.end());
}

// Every pair i < j straight into the graph, the later group above: no K x K
// matrix of weights beside it. The weights are those of calculateWeights,
// whose "default" scheme takes unit weights when the sizes add up to K.
void KTGeneral::buildGraph(const double* sizes, const WeightInputs& in) {
  graph.Construct(K, epsilon, tolerance_ > 0);
  double S = 0.0;
  for (int k = 0; k < K; ++k) S += sizes[k];
  const bool unitDefault = double(K) == S;
  for (int i = 0; i + 1 < K; ++i) {
    pollInterrupt();
    for (int j = i + 1; j < K; ++j)
      graph.addEdge(i, j, -1, pairWeight(scheme_, in, sizes, i, j, unitDefault));
  }
}

Group* KTGeneral::newGroup() {
  pool_.push_back(std::make_unique<Group>());
  return pool_.back().get();
}

// A network serves only the flow checks of its cluster, and nothing a
// network does touches the pairs that leave its cluster while the cluster is
// current. So a cluster's network is built at its first check, from the same
// flows and slope it would have been built from at the cluster's creation;
// the leaves, the clusters too large to be checked and the final cluster
// never need one.
MxFlowGraph& KTGeneral::network(Group& g) {
  if (!g.network) g.network = graph.subGraph(g.members, leafSizes_, g.slope);
  return *g.network;
}

void KTGeneral::initializeGroups(const double* means, const double* sizes) {
  if (verbose) console("Started initializing the %i Groups\n", K);

  pool_.reserve(static_cast<std::size_t>(K));
  leaves_.resize(static_cast<std::size_t>(K));
  leafSizes_.resize(static_cast<std::size_t>(K));
  for (int i = 0; i < K; ++i) leafSizes_[i] = static_cast<int>(sizes[i]);

  for (int i = 0; i < K; ++i) {
    Group* leaf = newGroup();
    leaf->ngroups = 1;
    leaf->nbind = leafSizes_[i];
    leaf->members.push_back(i);
    leaf->slope = slopes[i];
    leaf->beta = means[i];
    leaf->lambda = 0;
    leaves_[i] = leaf;
    groups.push_back(leaf);
  }
  if (tolerance_ > 0) findLeafLines();

  if (verbose) console("Started eventual prefuse step. \n");
  bool prefused = false;
  if (!groups.empty()) {
    Position a = groups.begin();
    while (std::next(a) != groups.end()) {
      Position b = std::next(a);
      Group* A = *a;
      Group* B = *b;
      if (A->beta == B->beta) {
        Group* G = fuse(A, B, 0, A->beta);
        groups.erase(a);
        *b = G;
        prefused = true;
      }
      a = b;
    }
  }
  if (verbose && prefused) console("A Prefuse step occured\n");
}

// Every leaf's row on its own, on the engine's threads.
void KTGeneral::findLeafLines() {
  const int chunk = 64;
  forEachChunk(threads_, (K + chunk - 1) / chunk, [&](int c, const Worker&) {
    const int end = std::min(K, (c + 1) * chunk);
    for (int u = c * chunk; u < end; ++u)
      withsplit::leafLines(graph, u, leaves_[static_cast<std::size_t>(u)]->lines);
  });
}

Group* KTGeneral::GetFinalGroup() const { return groups.front(); }

Group* KTGeneral::fuse(Group* A, Group* B, double level, double beta) {
  Group* G = newGroup();
  G->ngroups = A->ngroups + B->ngroups;
  G->nbind = A->nbind + B->nbind;
  std::merge(A->members.begin(), A->members.end(), B->members.begin(),
             B->members.end(), std::back_inserter(G->members));
  G->lower = A;
  G->upper = B;
  G->lambda = level;
  G->slope = withsplit::fusedSlope(A->nbind, A->slope, B->nbind, B->slope);
  G->beta = beta;
  if (tolerance_ > 0) {
    withsplit::fusedLines(graph, A->members, A->lines, B->members, B->lines,
                          G->lines);
    A->lines = withsplit::MemberLines();
    B->lines = withsplit::MemberLines();
  }
  A->network.reset();
  B->network.reset();
  A->parent = B->parent = G;
  A->parent2 = B->parent2 = nullptr;
  nrows += A->ngroups + B->ngroups;
  return G;
}

std::vector<Group*> KTGeneral::finalGroups() const {
  return std::vector<Group*>(groups.begin(), groups.end());
}

void KTGeneral::delete_tree(Group*) {
  groups.clear();
  events.clear();
  pool_.clear();
  leaves_.clear();
}

}  // namespace kelto
