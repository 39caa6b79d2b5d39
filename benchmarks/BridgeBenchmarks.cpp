// The editor's timer builds the state object (and its JSON text) 10 times a second and the meter object 30
// times a second on the message thread. Measured with a full kit and an open pad-edit draft; "budget_pct" is
// the share of the interval between two calls.

#include "TestKit.h"
#include "TestProcessor.h"
#include "TestWav.h"
#include "bridge/EditorBridge.h"
#include "storage/KitCodec.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <chrono>

namespace
{

struct Setup
{
    Setup()
    {
        processor = velto::test::makeProcessor(folder.dir, velto::test::offlineTransport());
        velto::Kit kit;
        kit.title = "Full Kit";
        kit.description = juce::String::repeatedString("A kit with every pad in use. ", 20);
        for (int pad = 0; pad < velto::numPads; ++pad)
        {
            auto& p = kit.pads[(size_t)pad];
            velto::test::soundLayer(p).wav = velto::test::constantWav(0.25f, 96000, 48000, 2); // 2 s stereo
            p.title = "Pad sample " + juce::String(pad + 1);
            p.prompt = juce::String::repeatedString("warm analogue kick with a short tail, ", 6);
            velto::test::soundLayer(p).trimStartFrame = 100;
        }
        const auto bytes = velto::encodeKit(kit, {});
        processor->setStateInformation(bytes.getData(), (int)bytes.getSize());
        bridge = std::make_unique<velto::EditorBridge>(*processor, folder.dir, nullptr);
        bridge->dispatch(juce::JSON::parse(R"({"type":"beginPadEdit","draftId":"bench","index":2})"));
        processor->flushWorker();
    }

    velto::test::TempFolder folder;
    std::unique_ptr<VeltoPadsProcessor> processor;
    std::unique_ptr<velto::EditorBridge> bridge;
};

Setup& setup()
{
    static Setup instance;
    return instance;
}

// The share of the interval between two calls that one call takes, in percent.
class Budget
{
public:
    Budget(benchmark::State& s, double intervalSeconds) : state(s), interval(intervalSeconds) {}
    ~Budget()
    {
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        if (state.iterations() > 0)
            state.counters["budget_pct"] = 100.0 * elapsed.count() / (double)state.iterations() / interval;
    }

private:
    benchmark::State& state;
    const double interval;
    const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

void BM_SnapshotAndJson(benchmark::State& state)
{
    auto& bridge = *setup().bridge;
    size_t length = 0;
    const Budget budget(state, 0.1);
    for (auto _ : state)
    {
        const auto text = juce::JSON::toString(bridge.snapshot(), true, 15);
        length = text.getNumBytesAsUTF8();
        benchmark::DoNotOptimize(length);
    }
    state.counters["json_bytes"] = (double)length;
}
BENCHMARK(BM_SnapshotAndJson)->Unit(benchmark::kMicrosecond);

void BM_Meters(benchmark::State& state)
{
    auto& bridge = *setup().bridge;
    const Budget budget(state, 1.0 / 30.0);
    for (auto _ : state)
    {
        auto meters = bridge.meters();
        benchmark::DoNotOptimize(meters);
    }
}
BENCHMARK(BM_Meters)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    // Parameters and processors expect a message manager.
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
