/*
 * Runs a bare Worker through its life, with counters standing in for real work: ordered jobs, idle
 * passes between them, and a stop that drains the queue. Each test passes its hooks to start by
 * position, feeds jobs through enqueue, then checks values the worker thread wrote. Where a test
 * must look at the worker in the middle of a job, a promise holds that job open.
 */
#include "Eventually.h"
#include "services/Worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

using velto::test::eventually;

TEST(WorkerThread, JobsRunInOrderEachFollowedByItsHook)
{
    // Each job notes its name and how many after-job hooks ran before it started.
    std::vector<std::pair<std::string, int>> trace;
    std::atomic<int> afterHooks{0};
    velto::Worker worker("test worker");
    worker.start({{}, [&] { ++afterHooks; }, {}, {}});
    for (const auto* name : {"one", "two", "three"})
        worker.enqueue([&trace, &afterHooks, name] { trace.emplace_back(name, afterHooks.load()); });
    worker.flush(); // every job queued before it has run
    // The count a job sees equals the number of jobs before it: "three" starts after two hooks and
    // records 2. A hook that ran late would leave a smaller number.
    EXPECT_EQ(trace, (std::vector<std::pair<std::string, int>>{{"one", 0}, {"two", 1}, {"three", 2}}));
}

TEST(WorkerThread, TheIdlePassRunsOnlyWhileNothingIsQueued)
{
    std::atomic<int> idlePasses{0};
    std::atomic<bool> inJob{false}, idleDuringJob{false};
    velto::Worker worker("test worker", 1);
    worker.start({{},
                  {},
                  [&]
                  {
                      idleDuringJob = idleDuringJob || inJob;
                      ++idlePasses;
                  },
                  {}});
    // Proves that idle passes happen at all, so the last check cannot hold merely because none
    // ran.
    ASSERT_TRUE(eventually([&] { return idlePasses.load() >= 3; }));
    std::promise<void> release;
    auto released = release.get_future().share();
    worker.enqueue(
        [&, released]
        {
            inJob = true;
            released.wait();
            inJob = false;
        });
    ASSERT_TRUE(eventually([&] { return inJob.load(); }));
    // Read while the job still blocks, so a higher count afterwards shows that idling resumed.
    const auto before = idlePasses.load();
    release.set_value();
    ASSERT_TRUE(eventually([&] { return idlePasses.load() > before; }));
    EXPECT_FALSE(idleDuringJob.load());
}

TEST(WorkerThread, StoppingRunsWhatIsQueuedThenTheExitHookOnce)
{
    std::atomic<int> ran{0}, exits{0};
    std::atomic<bool> sawStopping{false};
    std::promise<void> release;
    auto released = release.get_future().share();
    {
        velto::Worker worker("test worker");
        worker.start({{}, {}, {}, [&] { ++exits; }});
        worker.enqueue(
            [&, released]
            {
                released.wait();
                sawStopping = worker.stopping(); // a long job can see that it should give up
                ++ran;
            });
        worker.enqueue([&] { ++ran; });
        // The first job is let go only once stopping has begun.
        std::thread releaser(
            [&]
            {
                // Needs its own thread, because stop() is expected to wait for the very job that
                // this releases.
                eventually([&] { return worker.stopping(); });
                release.set_value();
            });
        worker.stop();
        releaser.join();
        EXPECT_EQ(ran.load(), 2);
        EXPECT_EQ(exits.load(), 1);
    } // destruction after stop does nothing more
    EXPECT_EQ(exits.load(), 1);
    EXPECT_TRUE(sawStopping.load());
}
