// Lock rules the compiler checks: Clang's thread-safety attributes, which its
// -Wthread-safety turns into warnings (errors in CI) wherever a guarded field is touched
// without its lock or a function that needs a lock is called without it. Other compilers
// see nothing.
#pragma once

#if defined(__clang__)
#define ZORN_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ZORN_THREAD_ANNOTATION(x)
#endif

// On a class: its objects are locks.
#define ZORN_CAPABILITY(name) ZORN_THREAD_ANNOTATION(capability(name))
// On a class: its objects hold a lock for their lifetime (lock guards).
#define ZORN_SCOPED_CAPABILITY ZORN_THREAD_ANNOTATION(scoped_lockable)
// On a field: read and written only while `lock` is held (reads: at least shared).
#define ZORN_GUARDED_BY(lock) ZORN_THREAD_ANNOTATION(guarded_by(lock))
// On a pointer field: what it points to is guarded by `lock`.
#define ZORN_PT_GUARDED_BY(lock) ZORN_THREAD_ANNOTATION(pt_guarded_by(lock))
// On a function: the caller holds the lock(s) exclusively / at least shared.
#define ZORN_REQUIRES(...) ZORN_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ZORN_REQUIRES_SHARED(...) ZORN_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
// On a function: it takes the lock(s) (none named: the object itself, for lock classes).
#define ZORN_ACQUIRE(...) ZORN_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ZORN_ACQUIRE_SHARED(...) ZORN_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define ZORN_TRY_ACQUIRE(...) ZORN_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
// On a function: it gives the lock(s) back.
#define ZORN_RELEASE(...) ZORN_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define ZORN_RELEASE_SHARED(...) ZORN_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define ZORN_RELEASE_GENERIC(...) ZORN_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
// On a function: the caller must not hold the lock(s) (the function takes them).
#define ZORN_EXCLUDES(...) ZORN_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// On a function returning a lock: which lock that is, so locking the result counts.
#define ZORN_RETURN_CAPABILITY(x) ZORN_THREAD_ANNOTATION(lock_returned(x))
// On a function the analysis cannot follow (the lock is taken through a generic layer);
// each use says why the rule still holds.
#define ZORN_NO_THREAD_SAFETY_ANALYSIS ZORN_THREAD_ANNOTATION(no_thread_safety_analysis)
