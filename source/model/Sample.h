#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <mutex>

// A pad's sample: the WAV bytes a kit keeps, the checks every WAV passes, their one decode, and the fade that
// ends a trimmed range.

namespace velto
{

namespace limits
{
constexpr int64_t maxWavBytes = 16777216;
constexpr double minSampleRate = 8000.0;
constexpr double maxSampleRate = 192000.0;
constexpr double maxSampleSeconds = 30.1;
constexpr int decodeBlockFrames = 4096;
// No real recording reaches +36 dBFS; a sample beyond it is corrupt or hostile and would blast the monitors.
constexpr float maxSampleMagnitude = 64.0f;
} // namespace limits

// A WAV's audio decoded to float: one or two channels, exactly as many frames as the WAV holds. Immutable
// once built, so the kit, the engine's sound and the checks that made it all share one decode.
struct DecodedAudio
{
    juce::AudioBuffer<float> audio;
    double sampleRate = 0.0;
};

// The bytes of a pad's WAV, shared by every copy of the pad. Stored bytes are never changed in place (a
// change makes new bytes), so copying a kit costs nothing however large its samples are: the editor's view
// and the worker's copies never copy megabytes while they hold the processor's lock.
class WavData
{
public:
    WavData() = default;
    WavData(juce::MemoryBlock bytes);
    WavData(const void* data, size_t size);

    const juce::MemoryBlock& bytes() const noexcept;
    operator const juce::MemoryBlock&() const noexcept { return bytes(); }
    const void* getData() const noexcept { return bytes().getData(); }
    size_t getSize() const noexcept { return bytes().getSize(); }
    bool isEmpty() const noexcept { return block == nullptr; }

    // True when both hold the very same stored bytes (not merely equal ones).
    bool sharesBytesWith(const WavData& other) const noexcept
    {
        return block != nullptr && block == other.block;
    }

    void reset() noexcept { block.reset(); }
    // Fills this copy's bytes only; other copies keep theirs.
    void fillWith(juce::uint8 value);

    // Checks the bytes as validateWav does and gives their decoded audio (null for no bytes). The first
    // successful decode is kept with the bytes, which never change, so a kit's WAVs are decoded once per load
    // however many places check or play them.
    juce::Result decoded(std::shared_ptr<const DecodedAudio>& out) const;

    friend bool operator==(const WavData& a, const WavData& b)
    {
        return a.block == b.block || a.bytes() == b.bytes();
    }
    friend bool operator!=(const WavData& a, const WavData& b) { return !(a == b); }
    friend bool operator==(const WavData& a, const juce::MemoryBlock& b) { return a.bytes() == b; }
    friend bool operator!=(const WavData& a, const juce::MemoryBlock& b) { return !(a == b); }
    friend bool operator==(const juce::MemoryBlock& a, const WavData& b) { return b == a; }
    friend bool operator!=(const juce::MemoryBlock& a, const WavData& b) { return !(b == a); }

private:
    struct Stored
    {
        explicit Stored(juce::MemoryBlock b) : bytes(std::move(b)) {}
        const juce::MemoryBlock bytes;
        mutable std::mutex decodeLock; // guards the pointer only; decoding happens outside it
        mutable std::shared_ptr<const DecodedAudio> audio;
    };
    std::shared_ptr<const Stored> block;
};

// A WAV reader over the bytes of the block, which must outlive the reader; null when the bytes are no WAV.
std::unique_ptr<juce::AudioFormatReader> openWav(const juce::MemoryBlock& wav);

juce::Result validateWav(const juce::MemoryBlock& wav);

// The fade that ends a sample trimmed before its natural end: 5 ms of the sample's rate, at most half the
// kept range (and at least one frame).
int64_t trimFadeFrames(double sampleRate, int64_t rangeFrames);

// Gain of frame `frame` of a kept range of `rangeFrames` frames; falls linearly to 0 over the last
// `fadeFrames` frames. Plain arithmetic, safe on the audio thread.
float trimFadeGain(int64_t frame, int64_t rangeFrames, int fadeFrames);

// Applies that fade to the first `rangeFrames` frames of every channel of `audio`, a range cut short of its
// sample's end.
void applyTrimFade(juce::AudioBuffer<float>& audio, int rangeFrames, double sampleRate);

} // namespace velto
