#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace velto
{

constexpr int numPads = 8;

enum class TrackType : int32_t
{
    Instrument = 0,
    Music = 1,
    SFX = 2
};

juce::String trackTypeName(TrackType type);
std::optional<TrackType> parseTrackType(const juce::var& value);

// Host parameter ID of one pad control: kind 0 "GainDb", 1 "Pan", 2 "Mute", 3 "Solo".
juce::String padParameterId(int pad, int kind);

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

struct Pad
{
    juce::String title;
    juce::String prompt;
    TrackType trackType = TrackType::Instrument;
    int note = 36;
    double seconds = 2.0;
    bool monophonic = false;
    float gainDb = 0.0f;
    float pan = 0.0f;
    bool mute = false;
    bool solo = false;
    int64_t trimStartFrame = 0;
    int64_t trimEndFrame = 0; // 0 means the end of the sample
    WavData wav;
};

struct PendingGeneration
{
    int pad = -1;
    juce::String id;
    Pad settings;

    bool exists() const { return pad >= 0 && id.isNotEmpty(); }
};

struct PadMix
{
    float gainDb = 0.0f;
    float pan = 0.0f;
    bool mute = false;
    bool solo = false;
};

struct Kit
{
    Kit();

    juce::String title = "Untitled Kit";
    juce::String description;
    std::array<Pad, numPads> pads;
    float gainDb = -6.0f;
    PendingGeneration pending;
};

namespace limits
{
constexpr int64_t maxWavBytes = 16777216;
constexpr double minSampleRate = 8000.0;
constexpr double maxSampleRate = 192000.0;
constexpr double maxSampleSeconds = 30.1;
constexpr int maxTitleLength = 200;
constexpr int maxPromptLength = 10000;
constexpr int maxDescriptionLength = 10000;
constexpr int decodeBlockFrames = 4096;
// Volume range of the pads and the master, in dB; the minimum is silence.
constexpr float minGainDb = -60.0f;
constexpr float maxGainDb = 6.0f;
// No real recording reaches +36 dBFS; a sample beyond it is corrupt or hostile and would blast the monitors.
constexpr float maxSampleMagnitude = 64.0f;
constexpr size_t maxKitBytes = 146800640; // encoded kit or host state, 140 MiB
} // namespace limits

// A WAV reader over the bytes of the block, which must outlive the reader; null when the bytes are no WAV.
std::unique_ptr<juce::AudioFormatReader> openWav(const juce::MemoryBlock& wav);

juce::Result validateSettings(const Pad& pad);
juce::Result validateWav(const juce::MemoryBlock& wav);
juce::Result validateTrim(const Pad& pad);

// The fade that ends a sample trimmed before its natural end: 5 ms of the sample's rate, at most half the
// kept range (and at least one frame).
int64_t trimFadeFrames(double sampleRate, int64_t rangeFrames);

// Gain of frame `frame` of a kept range of `rangeFrames` frames; falls linearly to 0 over the last
// `fadeFrames` frames. Plain arithmetic, safe on the audio thread.
float trimFadeGain(int64_t frame, int64_t rangeFrames, int fadeFrames);

// Applies that fade to the first `rangeFrames` frames of every channel of `audio`, a range cut short of its
// sample's end.
void applyTrimFade(juce::AudioBuffer<float>& audio, int rangeFrames, double sampleRate);

// The kit as one serialised tree (format version 5). `presetFile` is recorded only when it is not the empty
// file (host state). Never fails and validates nothing.
juce::MemoryBlock encodeKit(const Kit& kit, const juce::File& presetFile);

// Reads a kit written by any format version 1 to 5. All or nothing: on failure neither `kit` nor
// `*presetFile` changes. With a non-null `presetFile`, it receives the recorded preset file, or the empty
// file when none is recorded or the recorded one is unacceptable. `data` is read in place and never copied
// before it is checked.
juce::Result decodeKit(const void* data, size_t size, Kit& kit, juce::File* presetFile);

// What reading a kit does with its samples: keep their checked decode with the bytes, for the engine to play
// (decodeKit always does), or only check them, for a kit that is only browsed.
enum class SampleDecoding
{
    keep,
    checkOnly
};

// Reads a kit file as decodeKit reads its bytes, in one pass with no copy of the whole file; never a preset
// file recorded in it. Fails with `sizeMessage` when the file is missing, empty or larger than any kit, and
// with "Could not read the preset." when reading fails.
juce::Result readKitFile(const juce::File& file, Kit& kit, const juce::String& sizeMessage,
                         SampleDecoding decoding);

// Writes encodeKit(kit, {}) to a temporary file beside `file`, then replaces `file` in one step, so an
// existing file is either replaced whole or left as it was.
juce::Result saveKit(const juce::File& file, const Kit& kit);

} // namespace velto
