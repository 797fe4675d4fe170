// Fusion events and the main loop of the general path.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

#include "general/ktgeneral.h"
#include "host/host.h"
#include "path/line.h"

namespace kelto {

using withsplit::Group;

double KTGeneral::getlambda(const Group* a, const Group* b) const {
  return meetingLevel(a->beta, a->lambda, a->slope, b->beta, b->lambda,
                      b->slope);
}

void KTGeneral::releaseEvent(withsplit::EventHandle& handle) {
  if (handle) {
    events.erase(*handle);
    handle.reset();
  }
}

void KTGeneral::insert_new_merge_event(Group* N, Group* M, Position p,
                                       Group* S) {
  releaseEvent(S->event);
  // Parts of splits made at one level (one cluster torn into three or more
  // pieces there) start from one coefficient, so their lines always "meet"
  // at that level, also when they move apart; fusing them back would only
  // split them again, at the same level, for ever. They meet only when the
  // lower one rises faster than the upper one.
  if (N->lambda == M->lambda && N->beta == M->beta) {
    const Group* lower = *p;
    const Group* upper = lower == N ? M : N;
    if (!(lower->slope > upper->slope)) {
      (*p)->event.reset();
      return;
    }
  }
  const double level = getlambda(M, N);
  // A meeting up to epsilon in the past is taken as now, so that a pair
  // whose lines cross just before the new cluster was made still fuses. But
  // lines that move apart have met in the past as well (three or more
  // clusters passing one point, each pair fusing and splitting there in
  // turn): fusing them again would undo the last split, at a level a few
  // ulps lower, for ever.
  if (level <= N->lambda) {
    const Group* lower = *p;
    const Group* upper = lower == N ? M : N;
    if (!(lower->slope > upper->slope)) {
      (*p)->event.reset();
      return;
    }
  }
  // Taken as now means at N's own level: a cluster cannot form before the
  // clusters it is made of.
  if (fusesNow(level, N->lambda)) {
    (*p)->event =
        events.insert({std::max(level, N->lambda), withsplit::Event{p, 'F'}});
  } else {
    (*p)->event.reset();
  }
}

// A meeting in the past by no more than the tolerance: epsilon absolute, or
// the relative tolerance of the new cluster's level.
bool KTGeneral::fusesNow(double level, double lambdaN) const {
  if (tolerance_ > 0) return lambdaN - level <= tolerance_ * lambdaN;
  return lambdaN - level <= epsilon;
}

// The level of the entry that insert_new_merge_event would make for the
// foreseen cluster `made` and its neighbour, NaN for none.
double KTGeneral::nextMeeting(const withsplit::Side& neighbour,
                              const withsplit::Side& made,
                              bool neighbourBelow) const {
  const double none = std::numeric_limits<double>::quiet_NaN();
  const double lowerSlope = neighbourBelow ? neighbour.slope() : made.slope();
  const double upperSlope = neighbourBelow ? made.slope() : neighbour.slope();
  if (made.lambda() == neighbour.lambda() && made.beta() == neighbour.beta() &&
      !(lowerSlope > upperSlope))
    return none;
  const double level =
      meetingLevel(neighbour.beta(), neighbour.lambda(), neighbour.slope(),
                   made.beta(), made.lambda(), made.slope());
  if (level <= made.lambda() && !(lowerSlope > upperSlope)) return none;
  if (!fusesNow(level, made.lambda())) return none;
  return std::max(level, made.lambda());
}

// Forecasts of the clusters the path is about to make, for the checks run
// ahead (general/ahead.h): from each of the first fusions in the queue, a
// chain of clusters, each the last one fused with the neighbour it meets
// first, that neighbour as it will be then: the cluster next to the chain,
// or that cluster fused first with the one beyond it.
void KTGeneral::lookAhead() {
  const int kEntries = 32, kChain = 8;
  const double none = std::numeric_limits<double>::quiet_NaN();
  ahead_->prune();
  withsplit::LevelLess earlier;
  auto before = [&](const withsplit::EventHandle& h, double level) {
    return h && earlier((*h)->first, level);
  };
  struct Reach {
    withsplit::Side side;
    Position far;  // the last position the neighbour takes
    double level;  // of its meeting with the chain
  };
  int seen = 0;
  for (auto e = events.begin();
       e != events.end() && seen < kEntries && ahead_->room(); ++e, ++seen) {
    if (e->second.type != 'F') continue;
    Position low = e->second.position;
    Position high = std::next(low);
    // Chains start where a check is worth a thread: most fusions are of
    // small clusters, and the walk is made before every event.
    if ((*low)->ngroups + (*high)->ngroups < ahead_->smallest()) continue;
    withsplit::Side lower{*low, nullptr}, upper{*high, nullptr};
    double level = e->first;
    for (int step = 0; step < kChain; ++step) {
      if (lower.ngroups() + upper.ngroups() > mxSplitSize) break;
      std::shared_ptr<withsplit::Forecast> f =
          ahead_->fusion(lower, upper, level, graph,
                         step == 0 && e == events.begin());
      if (!f) break;
      const withsplit::Side made{nullptr, f};
      auto reach = [&](bool below) {
        Reach r{withsplit::Side{}, groups.end(), none};
        if (below ? low == groups.begin() : std::next(high) == groups.end())
          return r;
        const Position at = below ? std::prev(low) : std::next(high);
        const Group* X = *at;
        r.side = withsplit::Side{X, nullptr};
        r.far = at;
        r.level = nextMeeting(r.side, made, below);
        if (before(X->checkEvent, r.level)) r.level = none;
        // X's pair with the cluster beyond it.
        const bool beyond = below ? at != groups.begin() : std::next(at) != groups.end();
        if (!beyond || std::isnan(r.level)) return r;
        const Position b = below ? std::prev(at) : std::next(at);
        const withsplit::EventHandle& pair = below ? (*b)->event : X->event;
        if (!before(pair, r.level)) return r;
        const withsplit::Side outer{*b, nullptr};
        std::shared_ptr<withsplit::Forecast> g = ahead_->fusion(
            below ? outer : r.side, below ? r.side : outer, (*pair)->first, graph,
            false);
        r.level = none;
        if (!g || g->members.size() + f->members.size() >
                      static_cast<std::size_t>(mxSplitSize))
          return r;
        r.side = withsplit::Side{nullptr, g};
        r.far = b;
        r.level = nextMeeting(r.side, made, below);
        return r;
      };
      const Reach left = reach(true), right = reach(false);
      if (std::isnan(left.level) && std::isnan(right.level)) break;
      if (earlier(left.level, right.level)) {
        low = left.far;
        lower = left.side;
        upper = made;
        level = left.level;
      } else {
        high = right.far;
        lower = made;
        upper = right.side;
        level = right.level;
      }
    }
  }
}

void KTGeneral::initializeEvents() {
  if (verbose) console("Started initializing Events.\n");
  if (groups.empty()) return;

  auto firstCheck = [this](Position p) {
    const Group* A = *p;
    if (A->ngroups >= 2 && A->ngroups <= mxSplitSize && groups.size() > 1)
      MxFlowCheck(0, p, true);
  };

  Position a = groups.begin();
  for (; std::next(a) != groups.end(); ++a) {
    Group* A = *a;
    Group* B = *std::next(a);
    const double level = getlambda(A, B);
    if (level > 0) A->event = events.insert({level, withsplit::Event{a, 'F'}});
    // A split keeps this position for its upper part and puts the lower
    // part before it, so the walk goes on with the same next pair.
    firstCheck(a);
  }
  firstCheck(a);
}

void KTGeneral::FuseGroups(EventQueue::iterator entry) {
  const double level = entry->first;
  const Position pa = entry->second.position;
  const Position pb = std::next(pa);
  Group* A = *pa;
  Group* B = *pb;
  Group* L = pa != groups.begin() ? *std::prev(pa) : nullptr;
  Group* R = std::next(pb) != groups.end() ? *std::next(pb) : nullptr;

  Group* G = fuse(A, B, level, withsplit::fusedBeta(*A, level));
  A->event.reset();  // the entry being processed: run removes it
  ++fusions;
  releaseEvent(A->checkEvent);
  releaseEvent(B->checkEvent);

  Position pl = pa != groups.begin() ? std::prev(pa) : groups.end();
  groups.erase(pa);
  *pb = G;
  if (L) insert_new_merge_event(G, L, pl, L);
  if (R) insert_new_merge_event(G, R, pb, B);
  if (G->ngroups <= mxSplitSize && groups.size() > 1)
    MxFlowCheck(level, pb, true);
}

void KTGeneral::run() {
  if (verbose) console("Started main algorithm.\n");
  if (tolerance_ > 0 && threads_ > 1) {
    // Checks of fewer members than kSmallest cost less than handing them
    // to a thread.
    const int kSmallest = 48;
    const int helpers = withsplit::ChecksAhead::helpersFor(threads_, K);
    ahead_ = std::make_unique<withsplit::ChecksAhead>(
        helpers, 8 * helpers + 16, kSmallest, largestCheck(), graph, leafSizes_,
        means_, tolerance_);
  }
  while (!events.empty()) {
    if (ahead_) lookAhead();
    EventQueue::iterator entry = events.begin();
    const double level = entry->first;
    const Position p = entry->second.position;
    // pollInterrupt asks R only once in thousands of calls, which suits
    // cheap steps; an event costs in proportion to the cluster it works on
    // (its network, its flow check), so it counts once per member, and a
    // long run over large clusters still answers the interrupt key.
    int work = (*p)->ngroups;
    if (entry->second.type == 'F') work += (*std::next(p))->ngroups;
    for (int i = 0; i < work; ++i) pollInterrupt();
    if (entry->second.type == 'F') {
      if (verbose)
        console("Fusing groups at %f, min %.14f. \n", level, (*p)->beta);
      FuseGroups(entry);
      if (verbose) console("Fusing done. \n");
    } else {
      if (verbose) console("Max Flow Check Update at %f. \n", level);
      (*p)->checkEvent.reset();
      MxFlowCheck(level, p, false);
    }
    // The entry's owner has moved on (fused or split) or kept no handle to
    // it, so nothing else refers to it.
    events.erase(entry);
  }
  // Every cluster left in the list gives its network back, not only the
  // front one: a run may end with several clusters.
  for (Group* g : groups) g->network.reset();
  ahead_.reset();
  // The checks' flows are the largest buffers after the graph, and the
  // table of the path is built after the run.
  checker_.reset();
  if (verbose) console("Run is complete \n");
}

}  // namespace kelto
