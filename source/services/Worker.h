#pragma once

#include <juce_core/juce_core.h>

#include <deque>
#include <functional>
#include <mutex>

namespace velto
{

// One thread that runs queued jobs one at a time, in the order they were queued, with an idle pass whenever
// the queue is empty. Jobs queued before `stop` still run; a long job watches `stopping()` to give up early.
class Worker : private juce::Thread
{
public:
    struct Hooks
    {
        std::function<void()> beforeEachTurn; // before each job and each idle pass, unless stopping
        std::function<void()> afterEachJob;
        std::function<void()> idle; // then the thread sleeps up to `idleMs` or until a job arrives
        std::function<void()> atExit;
    };

    explicit Worker(const juce::String& name, int idleMs = 50);
    ~Worker() override; // stops

    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    void start(Hooks hooks);
    void enqueue(std::function<void()> job);
    // Blocks until every job queued before this call has run. Never call it on the worker thread.
    void flush();
    // Runs what is queued, then the exit hook, and returns once the thread has ended.
    void stop();

    bool stopping() const { return threadShouldExit(); }
    bool isWorkerThread() const { return getThreadId() == juce::Thread::getCurrentThreadId(); }

private:
    void run() override;

    const int idleMs;
    Hooks hooks;
    std::mutex queueLock;
    std::deque<std::function<void()>> queue;
};

} // namespace velto
