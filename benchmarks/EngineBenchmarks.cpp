// Engine::render with all pads loaded and 32 voices sounding, against a reference kernel that does only the
// essential work (32 voices of linear interpolation from float samples, summed to stereo with a gain).

#include "TestWav.h"
#include "audio/Engine.h"

#include <benchmark/benchmark.h>

#include <cmath>

using namespace velto;

namespace
{

// A 48 kHz sample plays at ratio 1 against this rate, and a 44.1 kHz one at 44100 / 48000 =
// 0.91875.
constexpr double outputRate = 48000.0;
constexpr int voices = 32;
constexpr int sampleFrames = 48000 * 20; // long enough that no voice ends during a run

// The frequency is in radians per frame, so 0.01 is about 76 Hz at 48 kHz.
std::vector<float> testSignal(int frames, float frequency)
{
    std::vector<float> samples((size_t)frames);
    for (int i = 0; i < frames; ++i)
        samples[(size_t)i] = 0.2f * std::sin((float)i * frequency);
    return samples;
}

Kit benchmarkKit()
{
    Kit kit;
    for (int i = 0; i < numPads; ++i)
    {
        const auto left = testSignal(sampleFrames, 0.01f + 0.001f * (float)i);
        // Half the pads are stereo at 44.1 kHz, so voices resample as they would with real material.
        kit.pads[(size_t)i].layers = {velto::layerFromPad(
            kit.pads[(size_t)i],
            i % 2 == 0 ? velto::test::wavBytes({left}, 48000) : velto::test::wavBytes({left, left}, 44100))};
    }
    return kit;
}

// Built once, on the first call. The benchmark library may enter a benchmark function several
// times to settle its iteration count, and these long samples would otherwise be generated again
// each time.
const Kit& sharedKit()
{
    static const Kit kit = benchmarkKit();
    return kit;
}

// Every pad holds four layers taken in turn, each a sample of its own (shared by the pads), so the 32 voices
// read 32 different pad and layer pairs.
const Kit& layeredKit()
{
    static const Kit kit = []
    {
        Kit layered;
        std::array<WavData, 4> samples;
        for (size_t k = 0; k < samples.size(); ++k)
        {
            const auto left = testSignal(sampleFrames, 0.01f + 0.003f * (float)k);
            samples[k] = k % 2 == 0 ? velto::test::wavBytes({left}, 48000)
                                    : velto::test::wavBytes({left, left}, 44100);
        }
        for (auto& pad : layered.pads)
        {
            pad.layerSelection = LayerSelection::roundRobin;
            for (size_t k = 0; k < samples.size(); ++k)
            {
                auto layer = layerFromPad(pad, samples[k]);
                layer.gainDb = -1.5 * (double)k;
                pad.layers.push_back(layer);
            }
        }
        return layered;
    }();
    return kit;
}

void renderVoices(benchmark::State& state, float tune, const Kit& kit = sharedKit())
{
    const int blockSize = (int)state.range(0);
    Engine engine;
    std::array<PadMix, numPads> mix{};
    for (size_t i = 0; i < mix.size(); ++i)
    {
        mix[i].pan = (float)i / 4.0f - 1.0f;
        mix[i].tune = tune;
    }
    engine.prepare(outputRate, mix);
    if (auto result = engine.publish(kit); result.failed())
    {
        state.SkipWithError(result.getErrorMessage().toRawUTF8());
        return;
    }
    for (int v = 0; v < voices; ++v)
        engine.trigger(v % numPads);

    juce::AudioBuffer<float> buffer(2, blockSize);
    const juce::MidiBuffer midi;
    int64_t rendered = 0;
    for (auto _ : state)
    {
        engine.render(buffer, midi, -6.0f, mix);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
        rendered += blockSize;
        if (rendered > (int64_t)outputRate * 12) // a fifth up, 20 s last 13 s
        {
            state.PauseTiming(); // restart the voices before their samples end
            engine.requestReset();
            for (int v = 0; v < voices; ++v)
                engine.trigger(v % numPads);
            rendered = 0;
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations() * blockSize);
    state.counters["ns_per_frame"] = benchmark::Counter(
        (double)state.iterations() * blockSize, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Half the voices at the output's rate (read as they are), half resampled from 44.1 kHz by the windowed sinc.
void engineRender(benchmark::State& state)
{
    renderVoices(state, 0.0f);
}

// Every voice pitched up a fifth: the kernel stretched to follow the ratio (about 1.5 and 1.4).
void engineRenderTuned(benchmark::State& state)
{
    renderVoices(state, 7.0f);
}

// The voices of the first case spread over four round-robin layers per pad.
void engineRenderLayered(benchmark::State& state)
{
    renderVoices(state, 0.0f, layeredKit());
}

// The essential work only: per voice, linear interpolation through a float sample at a pitch ratio, summed
// into two channels with a gain.
void referenceKernel(benchmark::State& state)
{
    const int blockSize = (int)state.range(0);
    std::vector<std::vector<float>> samples;
    for (int i = 0; i < numPads; ++i)
        samples.push_back(testSignal(sampleFrames, 0.01f + 0.001f * (float)i));

    struct Voice
    {
        // Points into `samples`, which must stay unchanged while voices exist.
        const float* data;
        // A double, because a float near 700000 can only step by 0.0625, too coarse for the
        // interpolation fraction.
        double position;
        double ratio;
        float left, right;
    };
    std::vector<Voice> active;
    for (int v = 0; v < voices; ++v)
        active.push_back(
            {samples[(size_t)(v % numPads)].data(), 0.0, v % 2 == 0 ? 1.0 : 44100.0 / 48000.0, 0.5f, 0.5f});

    juce::AudioBuffer<float> buffer(2, blockSize);
    int64_t rendered = 0;
    for (auto _ : state)
    {
        // Voices add to the buffer, so without this each block would pile up on the one before.
        buffer.clear();
        auto* left = buffer.getWritePointer(0);
        auto* right = buffer.getWritePointer(1);
        for (auto& voice : active)
        {
            for (int i = 0; i < blockSize; ++i)
            {
                // Truncation is a floor here, as positions are never negative. At ratio 0.91875
                // the third frame has position 1.8375: index 1, alpha 0.8375. The read at index +
                // 1 stays in range because of the rewind below.
                const auto index = (int)voice.position;
                const auto alpha = (float)(voice.position - index);
                const auto value = voice.data[index] * (1.0f - alpha) + voice.data[index + 1] * alpha;
                left[i] += value * voice.left;
                right[i] += value * voice.right;
                voice.position += voice.ratio;
            }
        }
        buffer.applyGain(0.5f);
        benchmark::DoNotOptimize(left);
        rendered += blockSize;
        if (rendered > (int64_t)outputRate * 15)
        {
            // Rewinding is timed, unlike the engine's restart, but it is only 32 assignments per
            // 15 s of audio.
            for (auto& voice : active)
                voice.position = 0.0;
            rendered = 0;
        }
    }
    state.SetItemsProcessed(state.iterations() * blockSize);
    state.counters["ns_per_frame"] = benchmark::Counter(
        (double)state.iterations() * blockSize, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Decoding a preview (30 s stereo at 48 kHz) against the one plain WAV read it cannot avoid.
const juce::MemoryBlock& previewWav()
{
    static const juce::MemoryBlock wav = []
    {
        const auto samples = testSignal(48000 * 30, 0.013f);
        return velto::test::wavBytes({samples, samples}, 48000, velto::test::WavFormat::Pcm16);
    }();
    return wav;
}

void preparePreview(benchmark::State& state)
{
    for (auto _ : state)
    {
        state.PauseTiming();
        const WavData wav(previewWav()); // bytes never decoded before
        state.ResumeTiming();
        std::shared_ptr<const PreviewAudio> audio;
        if (PreviewPlayer::decode(wav, audio).failed())
            state.SkipWithError("preview failed");
        benchmark::DoNotOptimize(audio.get());
    }
}

void plainWavRead(benchmark::State& state)
{
    // Allocated once and sized for the whole preview; opening the reader is timed on each pass.
    juce::AudioBuffer<float> buffer(2, 48000 * 30);
    for (auto _ : state)
    {
        auto reader = openWav(previewWav());
        reader->read(&buffer, 0, (int)reader->lengthInSamples, 0, true, true);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
    }
}

// Playing a preview on the audio thread: a 30 s stereo take at its own rate (the second argument) read into
// 48 kHz blocks, restarted from its start when it has played through.
void renderPreview(benchmark::State& state)
{
    const int blockSize = (int)state.range(0);
    const auto rate = (int)state.range(1);
    const auto samples = testSignal(rate * 30, 0.013f);
    std::shared_ptr<const PreviewAudio> audio;
    if (PreviewPlayer::decode(WavData(velto::test::wavBytes({samples, samples}, rate)), audio).failed())
    {
        state.SkipWithError("preview failed");
        return;
    }
    Engine engine;
    engine.prepare(outputRate, {});
    int64_t serial = 1;
    engine.preview().request(audio, 0, 0, 0.0, true, serial);

    juce::AudioBuffer<float> buffer(2, blockSize);
    for (auto _ : state)
    {
        buffer.clear();
        engine.preview().render(buffer);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
        if (!engine.preview().state().playing)
        {
            state.PauseTiming();
            engine.preview().request(audio, 0, 0, 0.0, true, ++serial);
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations() * blockSize);
    state.counters["ns_per_frame"] = benchmark::Counter(
        (double)state.iterations() * blockSize, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(preparePreview)->Unit(benchmark::kMillisecond);
BENCHMARK(plainWavRead)->Unit(benchmark::kMillisecond);
BENCHMARK(renderPreview)->Args({512, 48000})->Args({512, 44100});

BENCHMARK(engineRender)->Arg(64)->Arg(512)->Arg(4096);
BENCHMARK(engineRenderTuned)->Arg(64)->Arg(512)->Arg(4096);
BENCHMARK(engineRenderLayered)->Arg(64)->Arg(512)->Arg(4096);
BENCHMARK(referenceKernel)->Arg(64)->Arg(512)->Arg(4096);

// Prints engine/reference per block size after the runs, so one run shows the ratio.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs)
        {
            const auto name = run.benchmark_name();
            const auto slash = name.find('/');
            if (slash == std::string::npos || name.rfind("renderPreview", 0) == 0)
                continue;
            const auto perFrame = run.GetAdjustedRealTime() / (double)std::stoi(name.substr(slash + 1));
            auto& table = name.rfind("engineRenderTuned", 0) == 0     ? tuned
                          : name.rfind("engineRenderLayered", 0) == 0 ? layered
                          : name.rfind("engineRender", 0) == 0        ? engine
                                                                      : reference;
            table[name.substr(slash + 1)] = perFrame;
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (const auto& [block, enginePerFrame] : engine)
            if (reference.count(block) != 0)
                std::printf("block %5s: engine %.2f ns/frame, reference %.2f ns/frame, ratio %.2f\n",
                            block.c_str(), enginePerFrame, reference[block],
                            enginePerFrame / reference[block]);
        for (const auto& [block, tunedPerFrame] : tuned)
            if (reference.count(block) != 0)
                std::printf("block %5s: engine tuned +7 %.2f ns/frame, ratio %.2f\n", block.c_str(),
                            tunedPerFrame, tunedPerFrame / reference[block]);
        for (const auto& [block, layeredPerFrame] : layered)
            if (reference.count(block) != 0)
                std::printf(
                    "block %5s: engine with four round-robin layers per pad %.2f ns/frame, ratio %.2f\n",
                    block.c_str(), layeredPerFrame, layeredPerFrame / reference[block]);
    }

private:
    std::map<std::string, double> engine, tuned, layered, reference;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
