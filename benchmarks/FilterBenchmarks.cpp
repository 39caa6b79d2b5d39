// A pad's filter on 512-frame stereo blocks at 48 kHz: low-pass with its cutoff moved every block (always
// gliding), low-pass held, and off.

#include "audio/PadFilter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace velto;

namespace
{

constexpr int blockFrames = 512;

void filterBlocks(benchmark::State& state, FilterMode mode, bool automated)
{
    PadFilter filter;
    filter.prepare(48000.0);
    FilterShape shape{mode, 1000.0f, 0.6f, 0.0f};
    filter.setTarget(shape, 1.0f);
    filter.reset();
    std::vector<float> inputLeft(blockFrames), inputRight(blockFrames), left(blockFrames), right(blockFrames);
    for (int i = 0; i < blockFrames; ++i)
    {
        inputLeft[(size_t)i] = 0.2f * std::sin(0.05f * (float)i);
        inputRight[(size_t)i] = 0.2f * std::sin(0.07f * (float)i);
    }
    int64_t block = 0;
    for (auto _ : state)
    {
        if (automated)
        {
            // A new target each block before the last glide has ended: 200 Hz to 6.4 kHz and back.
            shape.cutoffHz = 200.0f * std::exp2((float)(block % 10));
            filter.setTarget(shape, 1.0f);
        }
        // Fresh input each block (the copy is timed too, a few percent): filtered output fed back in would
        // ring up or die away into denormals.
        std::copy(inputLeft.begin(), inputLeft.end(), left.begin());
        std::copy(inputRight.begin(), inputRight.end(), right.begin());
        filter.process(left.data(), right.data(), blockFrames);
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
        benchmark::ClobberMemory();
        ++block;
    }
    state.SetItemsProcessed(state.iterations() * blockFrames);
    state.counters["ns_per_frame"] = benchmark::Counter(
        (double)state.iterations() * blockFrames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void padFilterLowPassGliding(benchmark::State& state)
{
    filterBlocks(state, FilterMode::lowPass, true);
}

void padFilterLowPassHeld(benchmark::State& state)
{
    filterBlocks(state, FilterMode::lowPass, false);
}

void padFilterOff(benchmark::State& state)
{
    filterBlocks(state, FilterMode::off, false);
}

} // namespace

BENCHMARK(padFilterLowPassGliding);
BENCHMARK(padFilterLowPassHeld);
BENCHMARK(padFilterOff);
