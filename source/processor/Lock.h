#pragma once

#include <mutex>

// A mutex and its scoped lock, annotated for Clang's thread-safety analysis: state marked GUARDED_BY is
// touched, and functions marked REQUIRES are called, only with the mutex held, or the clang build fails.
// Other compilers see plain std::mutex code.

#if defined(__clang__)
#define VELTO_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VELTO_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(name) VELTO_THREAD_ANNOTATION(capability(name))
#define SCOPED_CAPABILITY VELTO_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(mutex) VELTO_THREAD_ANNOTATION(guarded_by(mutex))
#define REQUIRES(...) VELTO_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) VELTO_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) VELTO_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) VELTO_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RETURN_CAPABILITY(x) VELTO_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS VELTO_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace velto
{

class CAPABILITY("mutex") Mutex
{
public:
    void lock() ACQUIRE() { mutex.lock(); }
    void unlock() RELEASE() { mutex.unlock(); }

private:
    std::mutex mutex;
};

// Holds `mutex` for its lifetime; `unlock` and `lock` let go of it for slow work in between.
class SCOPED_CAPABILITY MutexLock
{
public:
    explicit MutexLock(Mutex& toLock) ACQUIRE(toLock) : mutex(toLock) { mutex.lock(); }
    ~MutexLock() RELEASE()
    {
        if (held)
            mutex.unlock();
    }

    void unlock() RELEASE()
    {
        mutex.unlock();
        held = false;
    }
    void lock() ACQUIRE()
    {
        mutex.lock();
        held = true;
    }

    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    Mutex& mutex;
    bool held = true;
};

} // namespace velto
