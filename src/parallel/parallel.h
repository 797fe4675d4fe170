// Work shared out over several threads, with results that do not depend on
// how many there are.
//
// The engine's threads never call R: only the thread that entered the engine
// (the caller) polls the interrupt key, as host/host.h requires. Every thread
// of a run is started and joined within the call, so no thread outlives an
// entry (a forked R process inherits none). An exception on any thread stops
// the whole run and reaches the caller once every thread has ended; where no
// thread can be started, the caller does all the work alone.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#ifndef KELTO_NO_THREADS
#include <thread>
#endif

namespace kelto {

// One thread's view of a parallel run.
class Worker {
 public:
  Worker(bool caller, const std::atomic<bool>& stop)
      : caller_(caller), stop_(stop) {}

  // True once another thread has failed: leave the work at once.
  bool stopped() const { return stop_.load(std::memory_order_relaxed); }

  // On the caller: lets a pending interrupt end the run. Elsewhere: nothing.
  void poll() const;

  // Waits until ready() holds; false when the run stopped first. ready()
  // must read what other threads publish with release stores, by acquire
  // loads.
  template <class Ready>
  bool waitFor(Ready&& ready) const {
    for (unsigned spins = 0; !ready(); ++spins) {
      if (stopped()) return false;
      pause(spins);
    }
    return true;
  }

 private:
  void pause(unsigned spins) const;
  bool caller_;
  const std::atomic<bool>& stop_;
};

// The number of cores this process may run on: those of its CPU affinity
// where the system tells it, else those of the machine; 1 in a build
// without threads.
int availableCores();

// Lets other threads run for a moment, while waiting for one of them.
void yieldThread();

// Runs job(worker) on the calling thread and on up to threads - 1 more; the
// job takes its share of the work itself (see forEachChunk). Rethrows the
// first exception of any thread once all of them have ended.
void runParallel(int threads, const std::function<void(const Worker&)>& job);

// Hands out the chunks 0 .. chunks - 1 in increasing order, each once, to
// the threads of a run as they ask; so a chunk may wait for an earlier one
// without deadlock.
class ChunkQueue {
 public:
  explicit ChunkQueue(int chunks) : chunks_(chunks) {}

  // The next chunk into `chunk`; false when none is left or the run
  // stopped. On the caller, a pending interrupt ends the run here.
  bool next(const Worker& worker, int& chunk);

 private:
  std::atomic<int> next_{0};
  int chunks_;
};

// Calls work(chunk, worker) once for every chunk 0 .. chunks - 1 on up to
// `threads` threads (never more threads than chunks). Chunks are handed out
// in increasing order, so a chunk may wait for an earlier one without
// deadlock; the caller polls the interrupt key before each of its chunks.
void forEachChunk(int threads, int chunks,
                  const std::function<void(int, const Worker&)>& work);

// Threads that take tasks handed to them while the caller goes on with work
// of its own, for work that the caller may need later or not at all. A task
// never polls the interrupt key and must catch its own exceptions. The
// destructor drops the tasks not yet begun and waits for those running, so
// that nothing a task reads may be freed before the team.
class TaskTeam {
 public:
  // Starts up to `helpers` threads (none where threads cannot be had).
  explicit TaskTeam(int helpers);
  ~TaskTeam();
  TaskTeam(const TaskTeam&) = delete;
  TaskTeam& operator=(const TaskTeam&) = delete;

  // The threads started.
  int size() const { return started_; }

  // Queues task(helper) to run on one of the threads, `helper` the index
  // (0 .. size() - 1) of the thread that runs it. Nothing when size() is 0.
  void post(std::function<void(int)> task);

 private:
  void serve(int helper);

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void(int)>> tasks_;
  bool closing_ = false;
  int started_ = 0;
#ifndef KELTO_NO_THREADS
  std::vector<std::thread> team_;
#endif
};

}  // namespace kelto
