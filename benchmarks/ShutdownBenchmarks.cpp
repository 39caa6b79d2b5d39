// How long removing the plug-in takes while the service holds a result poll open: the host's message thread
// waits this long.

#include "StabilityEmulator.h"
#include "TestProcessor.h"
#include "processor/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace
{

const juce::String key = "bench-key";

// Each round builds a connected processor, starts a generation, stalls the emulator and then times
// only the processor's destruction. The steps before it are waited for one by one, so the
// destructor meets a request in progress and not an idle processor.
void destroyWithStalledPoll(benchmark::State& state)
{
    velto::test::TempFolder folder;
    velto::test::StabilityEmulator emulator;
    emulator.addKey(key);
    if (!emulator.start())
    {
        state.SkipWithError("no loopback port");
        return;
    }
    // Far more polls than a round can use: at the 5 ms interval set below, a million would take
    // about 5,000 seconds.
    emulator.setPendingPolls(1000000);

    for (auto _ : state)
    {
        // Read afresh each round, after the restart at the end of the previous one, and captured
        // by value so the transport keeps its own copy.
        const auto base = emulator.baseUrl();
        auto processor = velto::test::makeProcessor(
            folder.dir,
            [base](const juce::String& path, const juce::String& method, const juce::String& headers,
                   const juce::MemoryBlock& body, const velto::HttpCancelled& cancelled) {
                return velto::StabilityClient::requestWithBase(base, path, method, headers, body, cancelled);
            });
        processor->setPollInterval(5.0);
        processor->connect(key, false);
        processor->flushWorker();
        if (!velto::test::eventually([&] { return processor->view().credits.has_value(); }))
        {
            state.SkipWithError("the emulator did not answer");
            return;
        }
        processor->beginPadEdit(0, "bench");
        processor->generatePreview("bench", "hiss", 1.0, velto::TrackType::SFX);
        if (!velto::test::eventually([&] { return processor->view().status == "Generating sample..."; }))
        {
            state.SkipWithError("no generation");
            return;
        }
        const auto before = emulator.requestCount();
        emulator.injectFault(velto::test::EmulatorFault::slow(60000));
        velto::test::eventually([&] { return emulator.requestCount() > before; }); // a poll is held open

        const auto started = std::chrono::steady_clock::now();
        // Runs the destructor on this thread, so the elapsed time is what a host's caller would
        // wait.
        processor.reset();
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());

        // Free the emulator's one connection for the next round.
        if (!emulator.start())
        {
            state.SkipWithError("the emulator could not restart");
            return;
        }
    }
}

} // namespace

// Manual time reports only the value given to SetIterationTime. The fixed count stops the library
// from choosing one from those times, which leave out each round's setup.
BENCHMARK(destroyWithStalledPoll)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

BENCHMARK_MAIN();
