#include "services/BackgroundService.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

using velto::ServiceWorker;

namespace
{

// What a worker's tick and its cancel function saw, guarded for both threads.
struct Observed
{
    std::mutex mutex;
    std::condition_variable changed;
    int ticks = 0;
    bool inRequest = false;
    bool tickEnded = false;
    int cancels = 0;
    bool stoppingWhenCancelled = false;
};

} // namespace

TEST(ServiceWorker, StoppingCancelsTheRequestInProgressAndWaitsForTheTickToEnd)
{
    Observed seen;
    std::unique_ptr<ServiceWorker> worker;
    const auto cancel = [&]
    {
        const std::lock_guard<std::mutex> guard(seen.mutex);
        ++seen.cancels;
        seen.stoppingWhenCancelled = worker->stopping();
        seen.changed.notify_all();
    };
    // Blocks like a hung request until cancelled; the bound only keeps a fault from hanging the test.
    const auto tick = [&]
    {
        std::unique_lock<std::mutex> guard(seen.mutex);
        ++seen.ticks;
        seen.inRequest = true;
        seen.changed.notify_all();
        seen.changed.wait_for(guard, std::chrono::seconds(20), [&] { return seen.cancels > 0; });
        seen.tickEnded = true;
    };
    worker = std::make_unique<ServiceWorker>("Velto test service", cancel, tick);

    EXPECT_FALSE(worker->stopping());
    worker->start();
    {
        std::unique_lock<std::mutex> guard(seen.mutex);
        ASSERT_TRUE(seen.changed.wait_for(guard, std::chrono::seconds(20), [&] { return seen.inRequest; }));
    }

    worker->stop();
    {
        const std::lock_guard<std::mutex> guard(seen.mutex);
        EXPECT_EQ(seen.cancels, 1);
        // The aborted request must find the service stopping, or it would count as failed and be retried.
        EXPECT_TRUE(seen.stoppingWhenCancelled);
        EXPECT_TRUE(seen.tickEnded); // nothing of the tick outlives stop()
        EXPECT_EQ(seen.ticks, 1);
    }

    worker.reset(); // after the owner's own stop, destruction neither cancels again nor waits
    EXPECT_EQ(seen.cancels, 1);
    EXPECT_EQ(seen.ticks, 1);
}

TEST(ServiceWorker, AWorkerThatNeverStartedRunsNoTickWhenDestroyed)
{
    // Services made without their thread (the tests drive their ticks) still cancel their transport on the
    // way out, and work they hold is dropped, not run.
    Observed seen;
    {
        ServiceWorker worker(
            "Velto test service", [&] { ++seen.cancels; }, [&] { ++seen.ticks; });
        worker.wake();
    }
    EXPECT_EQ(seen.ticks, 0);
    EXPECT_EQ(seen.cancels, 1);
}
