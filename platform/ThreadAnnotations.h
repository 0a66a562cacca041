#pragma once
// Thread-safety annotations for clang's -Wthread-safety analysis. Under clang each macro expands
// to the matching attribute; under other compilers to nothing, so annotated code builds anywhere.
//
//   platform::Mutex mutex_;
//   int count_ GUARDED_BY(mutex_);
//   void BumpLocked() REQUIRES(mutex_);
//
// Thread contract: none (macros only).

#if defined(__clang__)
#define ZANFO_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ZANFO_THREAD_ANNOTATION(x)
#endif

// A type that acts as a lock ("mutex").
#define CAPABILITY(x) ZANFO_THREAD_ANNOTATION(capability(x))
// An RAII type that holds a capability for its lifetime.
#define SCOPED_CAPABILITY ZANFO_THREAD_ANNOTATION(scoped_lockable)
// Data that may be read or written only while the given lock is held.
#define GUARDED_BY(x) ZANFO_THREAD_ANNOTATION(guarded_by(x))
// Pointer whose pointee may be accessed only while the given lock is held.
#define PT_GUARDED_BY(x) ZANFO_THREAD_ANNOTATION(pt_guarded_by(x))
// Lock ordering: this lock is taken before / after the given ones.
#define ACQUIRED_BEFORE(...) ZANFO_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) ZANFO_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
// The caller must hold the given locks (exclusively / shared).
#define REQUIRES(...) ZANFO_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) ZANFO_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
// The function takes / releases the given locks (or `this` when none is given).
#define ACQUIRE(...) ZANFO_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) ZANFO_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) ZANFO_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) ZANFO_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define RELEASE_GENERIC(...) ZANFO_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) ZANFO_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
// The caller must not hold the given locks (the function takes them itself).
#define EXCLUDES(...) ZANFO_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// Asserts at run time that the lock is held; the analysis takes it as held afterwards.
#define ASSERT_CAPABILITY(x) ZANFO_THREAD_ANNOTATION(assert_capability(x))
// The function returns a reference to the given lock.
#define RETURN_CAPABILITY(x) ZANFO_THREAD_ANNOTATION(lock_returned(x))
// Opts a function out of the analysis; use only with a comment saying why it is safe.
#define NO_THREAD_SAFETY_ANALYSIS ZANFO_THREAD_ANNOTATION(no_thread_safety_analysis)
