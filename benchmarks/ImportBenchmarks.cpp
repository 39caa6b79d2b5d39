// The import path of the user's own audio files: a 30-second stereo 48 kHz FLAC imported (decode, checks,
// 24-bit WAV, the kit reader's check) against the framework's plain decode of the same file (goal: at most
// 1.5 times), and a 30-second stereo 32 kHz WAV that is resampled to 48 kHz; Debian's GMRockKit (86 WAVs, 18
// instruments) imported onto the eight pads (reading drumkit.xml, every chosen sample through the import
// path, the kit made) against the plain decode of the chosen samples one after another (goal: at most 1.5
// times).

#include "TempFolder.h"
#include "storage/KitImport.h"
#include "storage/SampleImport.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace
{
// Set by main before any benchmark runs. writeFile dereferences it without a check, so neither
// flac48 nor wav32k may be called earlier, for example from another global's initializer.
const velto::test::TempFolder* runFolder = nullptr;

// Returns the named file in the run's folder, writing it only when it is not there yet. The
// extension in the name picks the encoder, so the same code produces both the FLAC and the WAV
// input.
juce::File writeFile(const juce::String& name, double rate, int bits)
{
    const auto file = runFolder->dir.getChildFile(name);
    if (file.existsAsFile())
        return file;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto* format = formats.findFormatForFileExtension(file.getFileExtension());
    // Thirty seconds of frames: 48000.0 gives 1,440,000 per channel and 32000.0 gives 960,000.
    juce::AudioBuffer<float> audio(2, (int)(rate * 30.0));
    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        // Tones with a little noise, so the FLAC does not compress to nothing.
        const double t = i / rate;
        audio.setSample(0, i,
                        (float)(0.4 * std::sin(2.0 * 3.14159265 * 110.0 * t) + 0.05 * std::sin(i * 1.7)));
        audio.setSample(1, i,
                        (float)(0.4 * std::sin(2.0 * 3.14159265 * 165.0 * t) + 0.05 * std::sin(i * 2.3)));
    }
    auto stream = file.createOutputStream();
    // The writer owns the stream once it has been created, hence the release below: without it
    // both smart pointers would delete the same stream. The writer is destroyed when this function
    // returns, which completes the file before a caller opens it.
    std::unique_ptr<juce::AudioFormatWriter> writer(
        format->createWriterFor(stream.get(), rate, 2, bits, {}, 0));
    stream.release();
    writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples());
    return file;
}

const juce::File& flac48()
{
    // The library may call a benchmark function several times while it settles on an iteration
    // count. The static keeps the file to a single write, and callers ask for it before their
    // timed loop, so encoding is never measured.
    static const auto file = writeFile("30s-stereo-48k.flac", 48000.0, 24);
    return file;
}

const juce::File& wav32k()
{
    static const auto file = writeFile("30s-stereo-32k.wav", 32000.0, 24);
    return file;
}

void plainDecode(benchmark::State& state)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const auto& file = flac48();
    for (auto _ : state)
    {
        // Opened inside the loop because importAudioFile also starts from a file on every
        // iteration; opening and header parsing then count on both sides of the ratio.
        std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
        juce::AudioBuffer<float> audio((int)reader->numChannels, (int)reader->lengthInSamples);
        reader->read(&audio, 0, audio.getNumSamples(), 0, true, true);
        benchmark::DoNotOptimize(audio.getReadPointer(0));
    }
}
BENCHMARK(plainDecode)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void importFlac(benchmark::State& state)
{
    const auto& file = flac48();
    for (auto _ : state)
    {
        velto::ImportedSample imported;
        if (velto::importAudioFile(file, imported).failed())
            state.SkipWithError("import failed");
        benchmark::DoNotOptimize(imported.wav.getData());
    }
}
BENCHMARK(importFlac)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void importResampled(benchmark::State& state)
{
    const auto& file = wav32k();
    for (auto _ : state)
    {
        velto::ImportedSample imported;
        // The rate check proves that the conversion took place. At 32000 in and 48000 out, each
        // input frame becomes 1.5 output frames; a sample left at 32000 would make this a timing
        // of different work, so it is reported as an error.
        if (velto::importAudioFile(file, imported).failed() || imported.sampleRate != 48000.0)
            state.SkipWithError("import failed");
        benchmark::DoNotOptimize(imported.wav.getData());
    }
}
BENCHMARK(importResampled)->Unit(benchmark::kMillisecond)->MinTime(2.0);

const juce::File gmRockKit("/usr/share/hydrogen/data/drumkits/GMRockKit");

// Reads the kit and makes the picks before the loop, so the baseline holds decoding alone, while
// importGMRockKit pays for the XML as well. It uses the same defaultPicks call as the import,
// which keeps both sides on the same instruments.
void plainDecodeOfChosenSamples(benchmark::State& state)
{
    velto::ForeignKit kit;
    if (velto::readForeignKit(gmRockKit, kit).failed())
    {
        state.SkipWithError("GMRockKit is not installed");
        return;
    }
    std::vector<juce::File> files;
    for (const auto pick : velto::defaultPicks(kit))
        for (const auto& layer : kit.instruments[(size_t)pick].layers)
            files.push_back(layer.file);
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    for (auto _ : state)
        for (const auto& file : files)
        {
            std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
            juce::AudioBuffer<float> audio((int)reader->numChannels, (int)reader->lengthInSamples);
            reader->read(&audio, 0, audio.getNumSamples(), 0, true, true);
            benchmark::DoNotOptimize(audio.getReadPointer(0));
        }
    state.counters["samples"] = (double)files.size();
}
BENCHMARK(plainDecodeOfChosenSamples)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Reading drumkit.xml alone, the part of the import before any sample.
void readGMRockKit(benchmark::State& state)
{
    for (auto _ : state)
    {
        velto::ForeignKit kit;
        if (velto::readForeignKit(gmRockKit, kit).failed())
        {
            state.SkipWithError("GMRockKit is not installed");
            return;
        }
        benchmark::DoNotOptimize(kit.instruments.data());
    }
}
BENCHMARK(readGMRockKit)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void importGMRockKit(benchmark::State& state)
{
    for (auto _ : state)
    {
        velto::ForeignKit kit;
        velto::KitImport made;
        // The order matters: defaultPicks needs the kit that readForeignKit fills, and || stops
        // before it when reading fails. Requiring eight sounding pads keeps a partial import,
        // which would do less work, from passing as a fast one.
        if (velto::readForeignKit(gmRockKit, kit).failed() ||
            velto::importForeignKit(kit, velto::defaultPicks(kit), made).failed() || made.padsWithSound != 8)
        {
            state.SkipWithError("import failed");
            return;
        }
        benchmark::DoNotOptimize(made.kit.pads[0].layers.data());
    }
}
BENCHMARK(importGMRockKit)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Prints the import's time against the plain decode's.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        // Times are per iteration in each run's own unit. Every benchmark here uses milliseconds,
        // so they can be divided directly; changing the unit of just one would distort its ratio.
        for (const auto& run : runs)
            times[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const auto ratio = [&](const char* import, const char* plain, const char* what)
        {
            // Looking up with count first means a filtered run that left out either side prints no
            // ratio, and operator[] below never inserts a zero. An import of 90 ms against a plain
            // decode of 60 ms prints 1.500.
            if (times.count(import) != 0 && times.count(plain) != 0)
                std::printf("%s / plain decode: %.3f (goal at most 1.5)\n", what,
                            times[import] / times[plain]);
        };
        // These keys must match the library's full benchmark names, which include the MinTime
        // setting. Changing MinTime(2.0) or a function name without changing the key makes the
        // ratio line disappear silently.
        ratio("importFlac/min_time:2.000", "plainDecode/min_time:2.000",
              "import of a 30 s stereo 48 kHz FLAC");
        ratio("importGMRockKit/min_time:2.000", "plainDecodeOfChosenSamples/min_time:2.000",
              "import of GMRockKit onto eight pads");
    }

private:
    std::map<std::string, double> times;
};
} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Declared before the run and alive until main returns, so the pointer in runFolder stays
    // valid for every benchmark.
    const velto::test::TempFolder folder("velto-import-bench-");
    runFolder = &folder;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
