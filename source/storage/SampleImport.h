#pragma once

#include "model/Kit.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>

// A user's own audio file made into a pad's sample: WAV, AIFF, FLAC and Ogg Vorbis read by the framework's
// readers and MP3 by libmpg123 (storage/Mp3Format), held to a pad's limits, kept at 44.1, 48, 88.2 or 96 kHz
// (other rates go through a band-limited resampler) and stored as a WAV the kit reader accepts. One path for
// the pad editor's dialog, drops on the page, the sample browser and the headless host. Slow: runs on the
// worker, never on the message or audio thread.

namespace velto
{

namespace limits
{
// Files above this are refused before anything is read.
constexpr int64_t maxImportFileBytes = 536870912; // 512 MiB
constexpr double maxImportSeconds = 30.0;
constexpr double minImportRate = 8000.0;
constexpr double maxImportRate = 384000.0;
} // namespace limits

// Every refusal's message, each its own.
namespace importMessages
{
extern const char* const folder;
extern const char* const unreadable;
extern const char* const tooLargeFile;
extern const char* const emptyFile;
extern const char* const notAudio;
extern const char* const noAudio;
extern const char* const truncated;
extern const char* const corrupt;
extern const char* const tooManyChannels;
extern const char* const tooLong;
extern const char* const invalidSamples;
extern const char* const tooLoud;
extern const char* const unsupportedRate;
extern const char* const tooLargeSample;
} // namespace importMessages

// An imported file: the stored WAV and what the pad takes from the file.
struct ImportedSample
{
    WavData wav;
    juce::String title;      // the file name without its extension
    juce::String sourceFile; // the file name, without its folder
    double seconds = 0.0;    // the audio's length
    double sampleRate = 0.0; // of the stored WAV
    double sourceRate = 0.0; // of the file
    int64_t frames = 0;      // of the stored WAV
    int channels = 0;
    bool storedAsFloat = false;
    juce::String format; // the reader's name, e.g. "FLAC file"
};

// A layer of the imported sample: its title and source file, no prompt, untrimmed, every velocity.
Layer layerFromImport(const ImportedSample& imported);

// `current` with the imported sample as its one layer, its title and no prompt; the pad's other settings
// stay.
Pad padWithImport(const Pad& current, const ImportedSample& imported);

// Reads `file`; on failure `out` is left as it was.
juce::Result importAudioFile(const juce::File& file, ImportedSample& out);
// The same for bytes already read (the fuzzer, tests); `fileName` names the title and the source file.
juce::Result importAudioData(const void* data, size_t size, const juce::String& fileName,
                             ImportedSample& out);

// The stored rate for a file's rate: 44.1, 48, 88.2 and 96 kHz stay; other rates go to the nearest of the
// same family (multiples of 11.025 kHz to 44.1 or 88.2 kHz, others to 48 or 96 kHz).
double importTargetRate(double sourceRate);

// Band-limited conversion of `in` from `inRate` to `outRate` through the pads' own resampler; `out` gets
// round(frames * outRate / inRate) frames.
void resampleAudio(const juce::AudioBuffer<float>& in, double inRate, double outRate,
                   juce::AudioBuffer<float>& out);

} // namespace velto
