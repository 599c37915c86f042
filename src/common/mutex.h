// A mutex and its scoped lock that carry the thread-safety annotations (thread_annotations.h), so
// that Clang checks every use of the data they guard. They cost what std::mutex and
// std::lock_guard cost.
//
//   Mutex mu_;
//   std::condition_variable_any changed_;
//   bool ready_ CORVANE_GUARDED_BY(mu_) = false;
//
//   void Wait() CORVANE_EXCLUDES(mu_) {
//     MutexLock lock(mu_);
//     while (!ready_) changed_.wait(lock);  // a loop, not a predicate: the analysis sees the lock
//   }
#pragma once

#include <mutex>

#include "common/thread_annotations.h"

namespace corvane {

class CORVANE_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() CORVANE_ACQUIRE() { mu_.lock(); }
  void unlock() CORVANE_RELEASE() { mu_.unlock(); }
  bool try_lock() CORVANE_TRY_ACQUIRE(true) { return mu_.try_lock(); }

 private:
  std::mutex mu_;
};

// Holds the mutex from construction to destruction. It is also a lock that a condition variable
// (std::condition_variable_any) can release while it waits and take again.
class CORVANE_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) CORVANE_ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~MutexLock() CORVANE_RELEASE() {
    if (held_) mu_.unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void lock() CORVANE_ACQUIRE() {
    mu_.lock();
    held_ = true;
  }
  void unlock() CORVANE_RELEASE() {
    held_ = false;
    mu_.unlock();
  }

 private:
  Mutex& mu_;
  bool held_ = true;
};

}  // namespace corvane
