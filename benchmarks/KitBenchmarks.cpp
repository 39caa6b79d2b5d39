// encodeKit and decodeKit of a maximal kit, against two references measured in the same run: copying the
// encoded bytes, and reading every WAV once with JUCE's WAV reader. Also measures the peak extra heap of
// decodeKit through counting replacements of the C allocation functions (JUCE's blocks use malloc directly,
// so counting operator new alone would miss them). Prints the ratios at the end.

#include "FakeStability.h"
#include "ForeignLock.h"
#include "TestProcessor.h"
#include "TestWav.h"
#include "audio/Engine.h"
#include "model/Kit.h"
#include "storage/KitCodec.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <malloc.h>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern "C"
{
    void* __libc_malloc(size_t);
    void* __libc_calloc(size_t, size_t);
    void* __libc_realloc(void*, size_t);
    void* __libc_memalign(size_t, size_t);
    void __libc_free(void*);
}

namespace
{
std::atomic<long long> heapBytes{0};
std::atomic<long long> heapPeak{0};

void counted(void* block, long long sign)
{
    if (block == nullptr)
        return;
    const auto now = heapBytes.fetch_add(sign * (long long)malloc_usable_size(block)) +
                     sign * (long long)malloc_usable_size(block);
    auto peak = heapPeak.load(std::memory_order_relaxed);
    while (now > peak && !heapPeak.compare_exchange_weak(peak, now, std::memory_order_relaxed))
    {
    }
}
} // namespace

extern "C"
{
    void* malloc(size_t size)
    {
        auto* block = __libc_malloc(size);
        counted(block, 1);
        return block;
    }
    void* calloc(size_t count, size_t size)
    {
        auto* block = __libc_calloc(count, size);
        counted(block, 1);
        return block;
    }
    void* realloc(void* old, size_t size)
    {
        const auto oldSize = old != nullptr ? (long long)malloc_usable_size(old) : 0;
        auto* block = __libc_realloc(old, size);
        if (block != nullptr || size == 0)
            heapBytes.fetch_sub(oldSize);
        counted(block, 1);
        return block;
    }
    void free(void* block)
    {
        counted(block, -1);
        __libc_free(block);
    }
    void* memalign(size_t alignment, size_t size)
    {
        auto* block = __libc_memalign(alignment, size);
        counted(block, 1);
        return block;
    }
    void* aligned_alloc(size_t alignment, size_t size)
    {
        return memalign(alignment, size);
    }
    int posix_memalign(void** result, size_t alignment, size_t size)
    {
        *result = memalign(alignment, size);
        return *result != nullptr ? 0 : 12; // ENOMEM
    }
}

using namespace velto;

namespace
{

constexpr int sampleRate = 48000;
constexpr int frames = 1444800; // 30.1 s, the longest sample a pad accepts
constexpr size_t wavFileBytes = (size_t)limits::maxWavBytes - 256;

// A stereo float WAV of the longest accepted length, padded with a JUNK chunk to just under the 16 MiB limit
// (stereo float at 48 kHz reaches only 11 MiB in 30 s).
juce::MemoryBlock maximalWav(int pad)
{
    std::vector<float> left((size_t)frames), right((size_t)frames);
    for (size_t i = 0; i < left.size(); ++i)
    {
        left[i] = 0.25f * std::sin(0.001f * (float)(i % 100000) * (float)(pad + 1));
        right[i] = -left[i];
    }
    auto wav = velto::test::wavBytes({left, right}, sampleRate);
    const auto junk = (uint32_t)(wavFileBytes - wav.getSize() - 8);
    {
        juce::MemoryOutputStream out(wav, true);
        out.write("JUNK", 4);
        out.writeInt((int)junk);
        out.writeRepeatedByte(0, junk);
    } // trims the block to what was written
    const auto riffSize = (uint32_t)(wav.getSize() - 8);
    std::memcpy(static_cast<char*>(wav.getData()) + 4, &riffSize, 4);
    return wav;
}

struct Fixture
{
    Fixture()
    {
        for (int i = 0; i < numPads; ++i)
        {
            auto& pad = kit.pads[(size_t)i];
            pad.title = "Pad " + juce::String(i + 1);
            pad.prompt = "a long evolving texture";
            pad.layers = {layerFromPad(pad, maximalWav(i))};
            pad.layers.front().trimEndFrame = frames - 1000;
        }
        encoded = encodeKit(kit, {});
        Kit check;
        const auto result = decodeKit(encoded.getData(), encoded.getSize(), check, nullptr);
        valid = result.wasOk();
        if (!valid)
            std::fprintf(stderr, "benchmark kit does not decode: %s\n", result.getErrorMessage().toRawUTF8());
    }

    Kit kit;
    juce::MemoryBlock encoded;
    bool valid = false;
};

Fixture& fixture()
{
    static Fixture instance;
    return instance;
}

long long peakDecodeHeap = 0;

void copyBytes(benchmark::State& state)
{
    const auto& bytes = fixture().encoded;
    for (auto _ : state)
    {
        juce::MemoryBlock copy(bytes);
        benchmark::DoNotOptimize(copy.getData());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bytes.getSize());
}

void readWavs(benchmark::State& state)
{
    const auto& kit = fixture().kit;
    juce::AudioBuffer<float> block(2, limits::decodeBlockFrames);
    for (auto _ : state)
    {
        for (const auto& pad : kit.pads)
        {
            const auto reader = openWav(pad.sound().wav);
            for (juce::int64 position = 0; position < reader->lengthInSamples;
                 position += limits::decodeBlockFrames)
            {
                const auto count =
                    (int)std::min<juce::int64>(limits::decodeBlockFrames, reader->lengthInSamples - position);
                reader->read(&block, 0, count, position, true, true);
            }
            benchmark::DoNotOptimize(block.getReadPointer(0));
        }
    }
}

// The engine taking the maximal kit after an empty one: every sample decoded into its playable form.
void publishKit(benchmark::State& state)
{
    Engine engine;
    const Kit empty;
    for (auto _ : state)
    {
        state.PauseTiming();
        engine.publish(empty);
        engine.collectRetired();
        // Bytes never decoded before, as a kit arriving from elsewhere has (a kit read from a file comes with
        // its samples already decoded by the reader; see loadPreset).
        auto kit = fixture().kit;
        for (auto& pad : kit.pads)
            for (auto& layer : pad.layers)
                layer.wav = WavData(layer.wav.bytes());
        state.ResumeTiming();
        benchmark::DoNotOptimize(engine.publish(kit).wasOk());
        state.PauseTiming();
        kit = {};
        state.ResumeTiming();
    }
}

void encode(benchmark::State& state)
{
    const auto& kit = fixture().kit;
    for (auto _ : state)
    {
        auto bytes = encodeKit(kit, {});
        benchmark::DoNotOptimize(bytes.getData());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)fixture().encoded.getSize());
}

void decode(benchmark::State& state)
{
    if (!fixture().valid)
    {
        state.SkipWithError("the benchmark kit does not decode");
        return;
    }
    const auto& bytes = fixture().encoded;
    for (auto _ : state)
    {
        Kit kit;
        const auto before = heapBytes.load();
        heapPeak.store(before);
        const auto result = decodeKit(bytes.getData(), bytes.getSize(), kit, nullptr);
        peakDecodeHeap = std::max(peakDecodeHeap, heapPeak.load() - before);
        benchmark::DoNotOptimize(result.wasOk());
    }
    state.counters["peakExtraHeapMiB"] = (double)peakDecodeHeap / (1024.0 * 1024.0);
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bytes.getSize());
}

// A kit of 64 layers, eight on every pad, each a stereo float sample of 5.2 s of its own: 2 MiB each, 128 MiB
// in all, near the kit's bound. Timed: decoding it and the engine taking it; counted: the encoded size and
// the heap the decoded kit and the engine's sounds hold (each sample's bytes and its one decode).
const juce::MemoryBlock& layeredKitBytes()
{
    static const juce::MemoryBlock bytes = []
    {
        Kit kit;
        const int layerFrames = 48000 * 26 / 5;
        for (int i = 0; i < numPads; ++i)
        {
            auto& pad = kit.pads[(size_t)i];
            pad.layerSelection = LayerSelection::roundRobin;
            for (int k = 0; k < 8; ++k)
            {
                std::vector<float> left((size_t)layerFrames), right((size_t)layerFrames);
                for (size_t f = 0; f < left.size(); ++f)
                {
                    left[f] = 0.25f * std::sin(0.001f * (float)(f % 100000) * (float)(8 * i + k + 1));
                    right[f] = -left[f];
                }
                auto layer = layerFromPad(pad, velto::test::wavBytes({left, right}, sampleRate));
                layer.lowVelocity = 1 + 16 * (k / 2);
                pad.layers.push_back(layer);
            }
        }
        return encodeKit(kit, {});
    }();
    return bytes;
}

void loadLayeredKit(benchmark::State& state)
{
    const auto& bytes = layeredKitBytes();
    long long held = 0;
    for (auto _ : state)
    {
        const auto before = heapBytes.load();
        {
            Engine engine;
            Kit kit;
            if (decodeKit(bytes.getData(), bytes.getSize(), kit, nullptr).failed() ||
                engine.publish(kit).failed())
            {
                state.SkipWithError("the layered kit does not load");
                return;
            }
            held = heapBytes.load() - before;
            state.PauseTiming();
        }
        state.ResumeTiming();
    }
    state.counters["kitMiB"] = (double)bytes.getSize() / (1024.0 * 1024.0);
    state.counters["heldMiB"] = (double)held / (1024.0 * 1024.0);
    state.counters["layers"] = 64;
}

// The host's view: blocking time of restoring and saving the maximal kit through the processor.
std::unique_ptr<VeltoPadsProcessor> benchmarkProcessor(const juce::File& folder)
{
    return velto::test::makeProcessor(folder, velto::test::offlineTransport());
}

void restoreState(benchmark::State& state)
{
    velto::test::TempFolder folder;
    auto processor = benchmarkProcessor(folder.dir);
    const auto& bytes = fixture().encoded;
    for (auto _ : state)
        processor->setStateInformation(bytes.getData(), (int)bytes.getSize());
    if (processor->view().status.isNotEmpty())
        state.SkipWithError(processor->view().status.toRawUTF8());
}

void saveState(benchmark::State& state)
{
    velto::test::TempFolder folder;
    auto processor = benchmarkProcessor(folder.dir);
    const auto& bytes = fixture().encoded;
    processor->setStateInformation(bytes.getData(), (int)bytes.getSize());
    for (auto _ : state)
    {
        juce::MemoryBlock saved;
        processor->getStateInformation(saved);
        benchmark::DoNotOptimize(saved.getData());
    }
}

// Loading the maximal kit as a preset file through the processor: read, decode, validate, publish to the
// engine.
void loadPreset(benchmark::State& state)
{
    velto::test::TempFolder folder;
    auto processor = benchmarkProcessor(folder.dir);
    const auto preset = folder.dir.getChildFile("Largest.veltokit");
    if (!saveKit(preset, fixture().kit).wasOk())
    {
        state.SkipWithError("could not write the preset");
        return;
    }
    for (auto _ : state)
    {
        // An empty kit in between, so every load decodes and publishes all samples, as loading another kit
        // does.
        state.PauseTiming();
        processor->newKit();
        processor->flushWorker();
        state.ResumeTiming();
        processor->loadPreset(preset);
        processor->flushWorker();
    }
    if (processor->view().status.isNotEmpty())
        state.SkipWithError(processor->view().status.toRawUTF8());
}

// The editor's view of the processor, asked every millisecond as the bridge would, while a slow operation
// runs on the maximal kit: the longest single wait is what the host's message thread would feel.
void viewWaitDuring(benchmark::State& state, const char* operation)
{
    velto::test::TempFolder folder;
    // Sixteen generations at once: submitted, polled and delivered as takes of the maximal kit's pads by the
    // in-process fake service, with result polls 5 ms apart.
    const bool generating = std::string(operation) == "sixteenJobs";
    velto::test::FakeStability fake;
    auto processor = generating ? velto::test::makeProcessor(folder.dir, fake.transport())
                                : benchmarkProcessor(folder.dir);
    if (generating)
    {
        processor->setPollInterval(5.0);
        processor->connect("good-key", false);
        processor->flushWorker();
    }
    const auto& bytes = fixture().encoded;
    processor->setStateInformation(bytes.getData(), (int)bytes.getSize());
    const auto preset = folder.dir.getChildFile("Presets").getChildFile("Largest.veltokit");
    preset.getParentDirectory().createDirectory();
    if (!saveKit(preset, fixture().kit).wasOk())
    {
        state.SkipWithError("could not write the preset");
        return;
    }

    // Files dropped on the pads view of an empty kit: four 30-second stereo sounds, loaded onto the pads at
    // once.
    std::vector<juce::File> drops;
    if (std::string(operation) == "filesOntoEmptyPads")
    {
        std::vector<float> left((size_t)sampleRate * 30), right(left.size());
        for (size_t i = 0; i < left.size(); ++i)
        {
            left[i] = 0.25f * std::sin(0.001f * (float)(i % 100000));
            right[i] = -left[i];
        }
        const auto wav = velto::test::wavBytes({left, right}, sampleRate);
        for (int i = 0; i < 4; ++i)
        {
            drops.push_back(folder.dir.getChildFile("Drop " + juce::String(i + 1) + ".wav"));
            if (!drops.back().replaceWithData(wav.getData(), wav.getSize()))
            {
                state.SkipWithError("could not write the dropped files");
                return;
            }
        }
    }

    const auto run = [&](int round)
    {
        const std::string name = operation;
        if (name == "filesOntoEmptyPads")
        {
            processor->newKit(); // the pads the last round filled are empty again
            processor->flushWorker();
            processor->importOntoEmptyPads(drops, 0);
        }
        else if (name == "loadPreset")
            processor->loadPreset(preset);
        else if (name == "savePreset")
            processor->savePreset(preset, "Largest " + juce::String(round), {});
        else if (name == "setStateInformation")
            processor->setStateInformation(bytes.getData(), (int)bytes.getSize());
        else if (name == "sixteenJobs")
        {
            const auto view = processor->view();
            std::vector<velto::GenerationRequest> requests;
            for (int job = 0; job < velto::limits::maxPending; ++job)
            {
                auto settings = view.kit.pads[(size_t)(job % velto::numPads)];
                settings.prompt = "job " + juce::String(job);
                settings.seconds = 1.0;
                requests.push_back(
                    {job % velto::numPads, settings, job + 1, velto::GenerationDestination::take});
            }
            processor->queueGenerations(requests);
            while (!processor->view().jobs.empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        else if (name == "settingsLockHeld")
            processor->setKeepRejectedGenerations(round % 2 == 0);
        else if (name == "padSave")
        {
            const auto draft = "bench-" + juce::String(round);
            processor->beginPadEdit(0, draft);
            velto::Pad request;
            request.title = "Pad " + juce::String(round);
            request.note = fixture().kit.pads[0].note;
            processor->savePadDraft(draft, velto::SaveSection::configure, request);
        }
        processor->flushWorker();
    };

    // Another process holds the settings lock, so saving the retention choice waits for it (and gives up
    // after its bound). Taken before timing starts: forking stalls this process's threads for a moment.
    std::optional<velto::test::ForeignLock> otherProcess;
    if (std::string(operation) == "settingsLockHeld")
    {
        otherProcess.emplace("com.tolvimar.veltopads.settings");
        if (!otherProcess->isHeld())
        {
            state.SkipWithError("could not hold the settings lock from another process");
            return;
        }
    }

    double longest = 0.0;
    int round = 0;
    for (auto _ : state)
    {
        std::atomic<bool> done{false};
        std::thread worker(
            [&]
            {
                run(++round);
                done = true;
            });
        while (!done)
        {
            const auto started = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(processor->view().statusId);
            longest = std::max(
                longest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
                             .count());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        worker.join();
    }
    state.counters["longestViewWaitMs"] = longest;
}

BENCHMARK_CAPTURE(viewWaitDuring, loadPreset, "loadPreset")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(viewWaitDuring, savePreset, "savePreset")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(viewWaitDuring, setStateInformation, "setStateInformation")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(viewWaitDuring, padSave, "padSave")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(viewWaitDuring, filesOntoEmptyPads, "filesOntoEmptyPads")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(viewWaitDuring, sixteenJobs, "sixteenJobs")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(viewWaitDuring, settingsLockHeld, "settingsLockHeld")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

BENCHMARK(copyBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(readWavs)->Unit(benchmark::kMillisecond);
BENCHMARK(publishKit)->Unit(benchmark::kMillisecond);
BENCHMARK(encode)->Unit(benchmark::kMillisecond);
BENCHMARK(decode)->Unit(benchmark::kMillisecond);
BENCHMARK(loadLayeredKit)->Unit(benchmark::kMillisecond);
BENCHMARK(restoreState)->Unit(benchmark::kMillisecond);
BENCHMARK(saveState)->Unit(benchmark::kMillisecond);
BENCHMARK(loadPreset)->Unit(benchmark::kMillisecond);

// Keeps the mean time per iteration of every benchmark for the ratios.
class RecordingReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const auto& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                nanoseconds[run.benchmark_name()] = run.GetAdjustedRealTime() * 1e6; // reported in ms
        ConsoleReporter::ReportRuns(runs);
    }

    std::map<std::string, double> nanoseconds;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    fixture(); // built before any timing

    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto& ns = reporter.nanoseconds;
    const auto time = [&ns](const char* name)
    {
        const auto found = ns.find(name);
        return found != ns.end() ? found->second : 0.0;
    };
    const auto inputBytes = (double)fixture().encoded.getSize();
    std::printf("\nmaximal kit: %.1f MiB encoded\n", inputBytes / (1024.0 * 1024.0));
    if (time("copyBytes") > 0.0 && time("readWavs") > 0.0 && time("decode") > 0.0)
        std::printf("decode / (copy + read WAVs) = %.2f (goal <= 1.5)\n",
                    time("decode") / (time("copyBytes") + time("readWavs")));
    if (time("copyBytes") > 0.0 && time("encode") > 0.0)
        std::printf("encode / copy               = %.2f (goal <= 2)\n", time("encode") / time("copyBytes"));
    if (peakDecodeHeap > 0)
        std::printf("decode peak extra heap / input = %.2f (goal <= 2; %.1f MiB)\n",
                    (double)peakDecodeHeap / inputBytes, (double)peakDecodeHeap / (1024.0 * 1024.0));
    if (time("copyBytes") > 0.0 && time("readWavs") > 0.0 && time("restoreState") > 0.0)
        std::printf("host restore / (copy + read WAVs) = %.2f (goal <= 3)\n",
                    time("restoreState") / (time("copyBytes") + time("readWavs")));
    if (time("copyBytes") > 0.0 && time("readWavs") > 0.0 && time("loadPreset") > 0.0)
        std::printf("loadPreset / (copy + read WAVs)   = %.2f (goal <= 1.5)\n",
                    time("loadPreset") / (time("copyBytes") + time("readWavs")));
    if (time("copyBytes") > 0.0 && time("saveState") > 0.0)
        std::printf("host save / copy                  = %.2f (goal <= 2)\n",
                    time("saveState") / time("copyBytes"));
    return 0;
}
