#include "TestKit.h"
#include "TestProcessor.h"
#include "TestWav.h"
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace
{

using namespace std::chrono_literals;

TEST(Worker, RunsJobsInOrderAndChainedJobsAfterThoseWaiting)
{
    velto::test::TempFolder folder;
    auto owned = velto::test::makeProcessor(folder.dir, velto::test::offlineTransport());
    auto& processor = *owned;
    std::vector<int> order; // touched only by jobs, which never run concurrently

    // Hold the worker so that every job queues up behind it.
    velto::test::WorkerHold hold(processor);
    processor.enqueue(
        [&]
        {
            order.push_back(0);
            processor.enqueue([&] { order.push_back(100); }); // queued from a job: goes to the back
        });
    for (int i = 1; i <= 50; ++i)
        processor.enqueue([&order, i] { order.push_back(i); });
    hold.release();
    processor.flushWorker(); // queued before the chained job, so it may return before that one ran
    processor.flushWorker();

    std::vector<int> expected;
    for (int i = 0; i <= 50; ++i)
        expected.push_back(i);
    expected.push_back(100);
    EXPECT_EQ(order, expected);
}

TEST(Worker, FlushReturnsOnlyAfterEarlierJobsFinished)
{
    velto::test::TempFolder folder;
    auto owned = velto::test::makeProcessor(folder.dir, velto::test::offlineTransport());
    auto& processor = *owned;
    std::atomic<int> finished{0};
    for (int i = 0; i < 3; ++i)
        processor.enqueue(
            [&]
            {
                // Slow, so that a flush returning early would see it unfinished.
                std::this_thread::sleep_for(20ms);
                ++finished;
            });
    processor.flushWorker();
    EXPECT_EQ(finished.load(), 3);
}

TEST(Worker, ShutdownRunsQueuedJobs)
{
    std::atomic<int> ran{0};
    {
        velto::test::TempFolder folder;
        auto owned = velto::test::makeProcessor(folder.dir, velto::test::offlineTransport());
        auto& processor = *owned;
        // Slow, so that the rest are still queued when the destruction begins.
        processor.enqueue([&] { std::this_thread::sleep_for(30ms); });
        for (int i = 0; i < 10; ++i)
            processor.enqueue([&] { ++ran; });
    }
    EXPECT_EQ(ran.load(), 10);
}

TEST(Worker, IdlePassFreesRetiredEngineMemory)
{
    velto::test::TempFolder folder;
    auto owned = velto::test::makeProcessor(folder.dir, velto::test::offlineTransport());
    auto& processor = *owned;
    processor.prepareToPlay(48000.0, 256);

    velto::Kit kit;
    velto::test::soundLayer(kit.pads[0]).wav = velto::test::constantWav(0.5f, 4800);
    juce::Result published = juce::Result::fail("not run");
    processor.enqueue([&] { published = processor.engine.publish(kit); });
    processor.flushWorker();
    ASSERT_TRUE(published.wasOk());

    juce::AudioBuffer<float> buffer(2, 256);
    juce::MidiBuffer midi;
    processor.processBlock(buffer, midi); // the audio side adopts the sound

    kit.pads[0].layers.clear(); // empty the pad: the old sound is retired
    processor.enqueue([&] { published = processor.engine.publish(kit); });
    processor.flushWorker();
    ASSERT_TRUE(published.wasOk());

    const auto pooled = [&]
    {
        size_t count = 0;
        processor.enqueue([&] { count = processor.engine.pooledSoundCount(); });
        processor.flushWorker();
        return count;
    };
    EXPECT_EQ(pooled(), 1u); // the audio thread still has it in its slot

    processor.processBlock(buffer, midi); // adopts the new bank; the sound is now unused

    // No job calls collectRetired from here on: only the worker's idle pass can free it.
    size_t remaining = 1;
    velto::test::eventually(
        [&]
        {
            remaining = pooled();
            return remaining == 0;
        });
    EXPECT_EQ(remaining, 0u);
}

} // namespace
