// Lock rules the compiler checks: Clang's thread-safety annotations, spelled so that they vanish
// under GCC, which builds the product and has no such analysis. A member says which mutex guards
// it, a function which mutexes it needs or must not hold; CI runs Clang with -Wthread-safety over
// every file that uses them, so a rule broken in a change fails the build there.
//
//   class Counter {
//     void Add() CORVANE_EXCLUDES(mu_) { MutexLock lock(mu_); ++n_; }
//     Mutex mu_;
//     int n_ CORVANE_GUARDED_BY(mu_) = 0;
//   };
//
// The names follow Clang's documentation with a prefix of ours, so that they cannot clash with a
// library's macros.
#pragma once

#if defined(__clang__)
#define CORVANE_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define CORVANE_THREAD_ANNOTATION(x)
#endif

// A type that is a lock ("mutex").
#define CORVANE_CAPABILITY(x) CORVANE_THREAD_ANNOTATION(capability(x))
// An object that holds a lock for its lifetime.
#define CORVANE_SCOPED_CAPABILITY CORVANE_THREAD_ANNOTATION(scoped_lockable)
// Read and written only with the mutex held.
#define CORVANE_GUARDED_BY(x) CORVANE_THREAD_ANNOTATION(guarded_by(x))
// What the pointer points to is read and written only with the mutex held.
#define CORVANE_PT_GUARDED_BY(x) CORVANE_THREAD_ANNOTATION(pt_guarded_by(x))
// Lock order: this mutex is taken before (after) the ones named.
#define CORVANE_ACQUIRED_BEFORE(...) CORVANE_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define CORVANE_ACQUIRED_AFTER(...) CORVANE_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
// The caller must hold (must not hold) the mutexes named.
#define CORVANE_REQUIRES(...) CORVANE_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define CORVANE_EXCLUDES(...) CORVANE_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// The function takes (releases) the mutexes named, or its own object when none is named.
#define CORVANE_ACQUIRE(...) CORVANE_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define CORVANE_RELEASE(...) CORVANE_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define CORVANE_TRY_ACQUIRE(...) CORVANE_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
// Tells the analysis that the mutex is held here (where it cannot follow the lock).
#define CORVANE_ASSERT_CAPABILITY(x) CORVANE_THREAD_ANNOTATION(assert_capability(x))
// The function returns a reference to the mutex named.
#define CORVANE_RETURN_CAPABILITY(x) CORVANE_THREAD_ANNOTATION(lock_returned(x))
// Leaves a function out of the analysis; say why beside it.
#define CORVANE_NO_THREAD_SAFETY_ANALYSIS CORVANE_THREAD_ANNOTATION(no_thread_safety_analysis)
