/*
 * Shares work between the calling thread and others, either in one joined run or through a
 * standing team of helpers. In forEachChunk the threads draw chunk numbers from one atomic counter
 * until it runs out or a failure raises the stop flag. TaskTeam instead lets its threads sleep on
 * a condition variable until post queues a task. Both ways join their threads before returning or
 * being destroyed.
 */
#include "parallel/parallel.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <vector>

#include "host/host.h"

#ifndef KELTO_NO_THREADS
#ifdef __linux__
#include <sched.h>
#endif
#if defined(__unix__) || defined(__APPLE__)
#include <pthread.h>
#include <signal.h>
#define KELTO_BLOCK_SIGNALS 1
#endif
#endif

namespace kelto {

namespace {

#ifdef KELTO_BLOCK_SIGNALS
// Blocks every signal on the calling thread for the lifetime of the scope.
// Threads started meanwhile inherit the mask, so the host's signals (the
// interrupt key among them) keep going to the thread that runs R.
class SignalBlock {
 public:
  SignalBlock() {
    sigset_t all;
    sigfillset(&all);
    blocked_ = pthread_sigmask(SIG_SETMASK, &all, &saved_) == 0;
  }
  ~SignalBlock() {
    if (blocked_) pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
  }
  SignalBlock(const SignalBlock&) = delete;
  SignalBlock& operator=(const SignalBlock&) = delete;

 private:
  sigset_t saved_;
  bool blocked_ = false;
};
#endif

}  // namespace

void Worker::poll() const {
  if (caller_) pollInterrupt();
}

void Worker::pause(unsigned spins) const {
  // Polling comes first in every round, so a caller that waits for another thread can still be
  // interrupted.
  poll();
#ifndef KELTO_NO_THREADS
  // The first 64 rounds keep the core, for short waits; later ones yield it, so that the awaited
  // thread can run even when threads outnumber cores.
  if (spins < 64) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  } else {
    std::this_thread::yield();
  }
#else
  (void)spins;
#endif
}

void yieldThread() {
#ifndef KELTO_NO_THREADS
  std::this_thread::yield();
#endif
}

int availableCores() {
#ifdef KELTO_NO_THREADS
  return 1;
#else
#if defined(__linux__) && defined(CPU_COUNT)
  cpu_set_t mask;
  if (sched_getaffinity(0, sizeof(mask), &mask) == 0) {
    const int n = CPU_COUNT(&mask);
    if (n > 0) return n;
  }
#endif
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? static_cast<int>(n) : 1;
#endif
}

void runParallel(int threads, const std::function<void(const Worker&)>& job) {
  std::atomic<bool> stop{false};
  if (threads <= 1) {
    job(Worker(true, stop));
    return;
  }
  std::mutex failureLock;
  std::exception_ptr failure;
  // An exception leaving a thread's function would end the process, so it is caught here and kept
  // for the calling thread to rethrow after the joins.
  auto guarded = [&](bool caller) {
    try {
      job(Worker(caller, stop));
    } catch (...) {
      std::lock_guard<std::mutex> hold(failureLock);
      if (!failure) failure = std::current_exception();
      stop.store(true);
    }
  };
#ifndef KELTO_NO_THREADS
  std::vector<std::thread> team;
  // Reserved before any thread starts: if memory ran out with threads running, unwinding would
  // destroy them unjoined and end the process.
  team.reserve(static_cast<std::size_t>(threads - 1));
  {
#ifdef KELTO_BLOCK_SIGNALS
    SignalBlock block;
#endif
    for (int i = 1; i < threads; ++i) {
      try {
        team.emplace_back(guarded, false);
      } catch (...) {
        break;  // no more threads to be had: the ones running share the work
      }
    }
  }
  guarded(true);
  for (std::thread& t : team) t.join();
#else
  (void)threads;
  guarded(true);
#endif
  if (failure) std::rethrow_exception(failure);
}

bool ChunkQueue::next(const Worker& worker, int& chunk) {
  if (worker.stopped()) return false;
  worker.poll();
  // A thread that finds nothing left still raises the counter, so with 3 chunks and 2 threads it
  // can end at 5.
  chunk = next_.fetch_add(1);
  return chunk < chunks_;
}

void forEachChunk(int threads, int chunks,
                  const std::function<void(int, const Worker&)>& work) {
  if (chunks <= 0) return;
  ChunkQueue queue(chunks);
  runParallel(std::min(threads, chunks), [&](const Worker& worker) {
    for (int chunk; queue.next(worker, chunk);) work(chunk, worker);
  });
}

TaskTeam::TaskTeam(int helpers) {
#ifndef KELTO_NO_THREADS
  if (helpers <= 0) return;
  team_.reserve(static_cast<std::size_t>(helpers));
#ifdef KELTO_BLOCK_SIGNALS
  SignalBlock block;
#endif
  for (int i = 0; i < helpers; ++i) {
    try {
      team_.emplace_back([this, i] { serve(i); });
    } catch (...) {
      break;  // no more threads to be had
    }
  }
  started_ = static_cast<int>(team_.size());
#else
  (void)helpers;
#endif
}

TaskTeam::~TaskTeam() {
#ifndef KELTO_NO_THREADS
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Set under the lock, so that a helper between testing the condition and falling asleep cannot
    // miss the wake-up.
    closing_ = true;
    tasks_.clear();
  }
  wake_.notify_all();
  for (std::thread& t : team_) t.join();
#endif
}

void TaskTeam::post(std::function<void(int)> task) {
  if (started_ == 0) return;
  {
    std::lock_guard<std::mutex> hold(lock_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void TaskTeam::serve(int helper) {
  for (;;) {
    std::function<void(int)> task;
    {
      std::unique_lock<std::mutex> hold(lock_);
      wake_.wait(hold, [this] { return closing_ || !tasks_.empty(); });
      if (closing_) return;
      // Moved out so that it runs without the lock, leaving the queue open to post and the other
      // helpers.
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task(helper);
  }
}

}  // namespace kelto
