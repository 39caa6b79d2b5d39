#include "TempFolder.h"
#include "TestWav.h"
#include "storage/SampleExport.h"

#include <benchmark/benchmark.h>
#include <juce_cryptography/juce_cryptography.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>

namespace
{
using velto::exportSample;
using velto::Pad;

constexpr int sampleRate = 48000;
constexpr int sampleFrames = sampleRate * 30;

// 30 s of stereo 32-bit float audio: 11.5 MB.
const juce::MemoryBlock& sampleWav()
{
    static const juce::MemoryBlock wav = []
    {
        std::vector<float> left((size_t)sampleFrames), right((size_t)sampleFrames);
        for (size_t i = 0; i < left.size(); ++i)
        {
            left[i] = 0.5f * std::sin(0.013f * (float)i);
            right[i] = 0.5f * std::sin(0.021f * (float)i);
        }
        return velto::test::wavBytes({left, right}, sampleRate, velto::test::WavFormat::Float32);
    }();
    return wav;
}

// This run's temporary folder, made and removed in main.
const velto::test::TempFolder* runFolder = nullptr;

const juce::File& benchFolder()
{
    return runFolder->dir;
}

Pad samplePad(int64_t trimEnd)
{
    Pad pad;
    pad.title = "Bench";
    pad.layers = {layerFromPad(pad, sampleWav())};
    pad.layers.front().trimEndFrame = trimEnd;
    return pad;
}

void runExport(benchmark::State& state, const Pad& pad, bool keepFile)
{
    const auto folder = benchFolder().getChildFile("Exports");
    const auto target = folder.getChildFile(velto::sampleExportId(pad));
    juce::File exported;
    if (keepFile && exportSample(pad, folder, exported, nullptr).failed())
        state.SkipWithError("first export failed");

    for (auto _ : state)
    {
        if (!keepFile)
        {
            state.PauseTiming();
            target.deleteFile();
            state.ResumeTiming();
        }
        if (exportSample(pad, folder, exported, nullptr).failed() || exported != target)
        {
            state.SkipWithError("export failed");
            break;
        }
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)sampleWav().getSize());
    target.deleteFile();
}

// A byte copy of the whole WAV (written on every run).
void exportUntrimmed(benchmark::State& state)
{
    runExport(state, samplePad(0), false);
}

// Re-encoded as float with the tail fade: every frame but the last is kept.
void exportTrimmed(benchmark::State& state)
{
    runExport(state, samplePad(sampleFrames - 1), false);
}

// The file is already there: one hash of the WAV and a file check.
void reexportExisting(benchmark::State& state)
{
    runExport(state, samplePad(0), true);
}

// The reference: the same bytes written to a new file and synced, as an export writes them.
void copyBytes(benchmark::State& state)
{
    const auto file = benchFolder().getChildFile("copy.wav");
    for (auto _ : state)
    {
        state.PauseTiming();
        file.deleteFile();
        state.ResumeTiming();
        juce::FileOutputStream out(file);
        if (!out.openedOk() || !out.write(sampleWav().getData(), sampleWav().getSize()))
        {
            state.SkipWithError("copy failed");
            break;
        }
        out.flush();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)sampleWav().getSize());
    file.deleteFile();
}

// What a re-export is meant to cost: one SHA-256 of the WAV.
void hashOnly(benchmark::State& state)
{
    for (auto _ : state)
    {
        const juce::SHA256 hash(sampleWav());
        benchmark::DoNotOptimize(hash.getRawData().getData());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)sampleWav().getSize());
}

BENCHMARK(copyBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(hashOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(exportUntrimmed)->Unit(benchmark::kMillisecond);
BENCHMARK(exportTrimmed)->Unit(benchmark::kMillisecond);
BENCHMARK(reexportExisting)->Unit(benchmark::kMillisecond);

// Prints each export's time over the byte copy's after the runs, so one run shows the ratios.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs)
            if (!run.error_occurred)
                times[run.benchmark_name()] = run.GetAdjustedRealTime();
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        if (times.count("copyBytes") == 0)
            return;
        const auto copy = times["copyBytes"];
        for (const auto* name : {"exportUntrimmed", "exportTrimmed", "reexportExisting"})
            if (times.count(name) != 0)
                std::printf("%-17s %9.3f ms, byte copy %9.3f ms, ratio %.3f\n", name, times[name], copy,
                            times[name] / copy);
        if (times.count("reexportExisting") != 0 && times.count("hashOnly") != 0)
            std::printf("reexportExisting / one SHA-256 (%.3f ms): ratio %.3f\n", times["hashOnly"],
                        times["reexportExisting"] / times["hashOnly"]);
    }

private:
    std::map<std::string, double> times;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    const velto::test::TempFolder folder("velto-export-bench-");
    runFolder = &folder;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
