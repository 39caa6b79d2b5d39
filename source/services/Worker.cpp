/*
 * Runs queued jobs on one thread: each turn of `run` takes a single job, and only a turn that
 * finds none goes idle or leaves the loop. `queueLock` covers just the queue, so a job may itself
 * call `enqueue`. `flush` queues a marker job and waits for it, so it needs a started thread.
 */
#include "services/Worker.h"

#include <future>

namespace velto
{

Worker::Worker(const juce::String& name, int idle) : juce::Thread(name), idleMs(idle) {}

Worker::~Worker()
{
    stop();
}

void Worker::start(Hooks workerHooks)
{
    hooks = std::move(workerHooks);
    startThread();
}

void Worker::enqueue(std::function<void()> job)
{
    {
        std::lock_guard<std::mutex> lock(queueLock);
        queue.push_back(std::move(job));
    }
    notify();
}

void Worker::flush()
{
    jassert(!isWorkerThread());
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    enqueue([done] { done->set_value(); });
    finished.wait();
}

void Worker::stop()
{
    signalThreadShouldExit();
    notify();
    stopThread(-1);
}

void Worker::run()
{
    for (;;)
    {
        if (!threadShouldExit() && hooks.beforeEachTurn)
            hooks.beforeEachTurn();

        std::function<void()> job;
        {
            std::lock_guard<std::mutex> lock(queueLock);
            if (!queue.empty())
            {
                job = std::move(queue.front());
                queue.pop_front();
            }
        }

        if (job)
        {
            job();
            if (hooks.afterEachJob)
                hooks.afterEachJob();
            continue;
        }

        if (threadShouldExit())
            break;

        if (hooks.idle)
            hooks.idle();
        // A `notify` sent just before this wait still ends it at once, because the thread's event
        // stays signalled until a wait consumes it.
        wait(idleMs);
    }

    if (hooks.atExit)
        hooks.atExit();
}

} // namespace velto
