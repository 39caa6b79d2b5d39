/*
 * Names and checks the data of a kit's pads. Track types and parameter ids are turned into text
 * here, and the checks report through a juce::Result whose message says what is wrong. They cover
 * separate ground: validateSettings looks at the plain fields, validateWav decodes the audio, and
 * validateTrim compares the trim range with the sample's length without decoding the audio again.
 */
#include "Kit.h"

#include <cmath>

namespace velto
{

juce::String trackTypeName(TrackType type)
{
    switch (type)
    {
    case TrackType::Instrument:
        return "Instrument";
    case TrackType::Music:
        return "Music";
    case TrackType::SFX:
        return "SFX";
    }
    // Reached for a value outside the enumerators; validateSettings relies on the empty name to
    // reject such a track type.
    return {};
}

std::optional<TrackType> parseTrackType(const juce::var& value)
{
    if (!value.isString())
        return std::nullopt;

    const auto text = value.toString();
    // Matching against trackTypeName keeps both directions in step. The comparison is exact, so
    // `music` is refused.
    for (auto type : {TrackType::Instrument, TrackType::Music, TrackType::SFX})
        if (text == trackTypeName(type))
            return type;
    return std::nullopt;
}

juce::String padParameterId(int pad, int kind)
{
    static constexpr const char* suffixes[] = {"GainDb", "Pan", "Mute", "Solo"};
    // Pads count from 0 but ids from 1: pad 0 with kind 1 gives `pad1Pan`. The clamp keeps the
    // index inside the table, so kind 7 gives `Solo`.
    return "pad" + juce::String(pad + 1) + suffixes[juce::jlimit(0, 3, kind)];
}

Kit::Kit()
{
    for (int i = 0; i < numPads; ++i)
        pads[(size_t)i].note = 36 + i;
}

namespace
{
// A memory stream that remembers a read cut short by the end of the data. JUCE's WAV reader pads a data chunk
// that claims more bytes than the file holds with silence and still reports success; this is how a truncated
// file is told apart from a complete one.
class ShortReadDetectingStream : public juce::MemoryInputStream
{
public:
    explicit ShortReadDetectingStream(const juce::MemoryBlock& block) : juce::MemoryInputStream(block, false)
    {
    }

    int read(void* destination, int bytes) override
    {
        const auto got = juce::MemoryInputStream::read(destination, bytes);
        if (got < bytes)
            shortRead = true;
        return got;
    }

    bool shortRead = false;
};
} // namespace

// The stream reads `wav` in place, so the block must outlive the returned reader. Empty or
// undecodable data gives nullptr.
std::unique_ptr<juce::AudioFormatReader> openWav(const juce::MemoryBlock& wav)
{
    if (wav.isEmpty())
        return nullptr;
    juce::WavAudioFormat format;
    return std::unique_ptr<juce::AudioFormatReader>(
        format.createReaderFor(new juce::MemoryInputStream(wav, false), true));
}

juce::Result validateSettings(const Pad& pad)
{
    // The isfinite tests are needed because comparisons with NaN are false, so the range tests
    // alone would let it through.
    if (!std::isfinite(pad.gainDb) || pad.gainDb < -60.0f || pad.gainDb > 6.0f || !std::isfinite(pad.pan) ||
        std::abs(pad.pan) > 1.0f)
        return juce::Result::fail("Invalid pad mixer settings.");

    if (trackTypeName(pad.trackType).isEmpty())
        return juce::Result::fail("Choose Instrument, Music, or SFX as the track type.");

    if (pad.title.length() > limits::maxTitleLength || pad.prompt.length() > limits::maxPromptLength)
        return juce::Result::fail("Title or prompt is too long.");

    if (pad.note < 0 || pad.note > 127 || !std::isfinite(pad.seconds) || pad.seconds < 1.0 ||
        pad.seconds > 30.0)
        return juce::Result::fail("Choose a MIDI note and a duration between 1 and 30 seconds.");

    // An end of 0 means the end of the sample: start 100 with end 0 passes, start 100 with end 100
    // fails. The upper limit needs the sample's length and is left to validateTrim.
    if (pad.trimStartFrame < 0 || pad.trimEndFrame < 0 ||
        (pad.trimEndFrame != 0 && pad.trimEndFrame <= pad.trimStartFrame))
        return juce::Result::fail("Choose a non-empty sample range.");

    return juce::Result::ok();
}

juce::Result validateWav(const juce::MemoryBlock& wav)
{
    if (wav.isEmpty())
        return juce::Result::ok();
    if ((int64_t)wav.getSize() > limits::maxWavBytes)
        return juce::Result::fail("Sample exceeds the 16 MB limit.");

    // The reader owns the stream, and a failed createReaderFor has already deleted it. This
    // pointer may therefore be used only once shapeOk has found the reader non-null.
    auto* stream = new ShortReadDetectingStream(wav);
    juce::WavAudioFormat format;
    const std::unique_ptr<juce::AudioFormatReader> reader(format.createReaderFor(stream, true));
    const auto shapeOk = [&reader]
    {
        if (reader == nullptr)
            return false;
        const auto rate = reader->sampleRate;
        // Written as a negated range so that a NaN rate fails too, before the frame limit is
        // computed from it.
        if (!(rate >= limits::minSampleRate && rate <= limits::maxSampleRate))
            return false;
        if (reader->numChannels < 1 || reader->numChannels > 2)
            return false;
        const auto maxFrames = (int64_t)(rate * limits::maxSampleSeconds);
        return reader->lengthInSamples >= 1 && reader->lengthInSamples <= maxFrames;
    };
    if (!shapeOk())
        return juce::Result::fail("Expected a mono or stereo WAV of at most 30 seconds.");

    const int channels = (int)reader->numChannels;
    juce::AudioBuffer<float> block(channels, limits::decodeBlockFrames);
    stream->shortRead = false; // only the audio data counts, not the header scan
    for (int64_t position = 0; position < reader->lengthInSamples; position += limits::decodeBlockFrames)
    {
        const auto count =
            (int)std::min<int64_t>(limits::decodeBlockFrames, reader->lengthInSamples - position);
        if (!reader->read(&block, 0, count, position, true, channels > 1) || stream->shortRead)
            return juce::Result::fail("The WAV is incomplete.");
        for (int ch = 0; ch < channels; ++ch)
        {
            const float* data = block.getReadPointer(ch);
            for (int i = 0; i < count; ++i)
                if (!std::isfinite(data[i]))
                    return juce::Result::fail("The WAV contains invalid audio.");
        }
    }
    return juce::Result::ok();
}

juce::Result validateTrim(const Pad& pad)
{
    if (pad.wav.isEmpty())
        return pad.trimStartFrame == 0 && pad.trimEndFrame == 0
                   ? juce::Result::ok()
                   : juce::Result::fail("An empty pad cannot be trimmed.");

    const auto reader = openWav(pad.wav);
    if (reader == nullptr)
        return juce::Result::fail("Could not decode the sample.");

    const auto length = reader->lengthInSamples;
    // With 1000 frames, start 200 and end 0 give 200 to 1000 and pass; start 1000 with end 0 is
    // empty and fails, as does an end of 1200.
    const auto end = pad.trimEndFrame == 0 ? length : pad.trimEndFrame;
    if (pad.trimStartFrame >= 0 && pad.trimEndFrame >= 0 && pad.trimStartFrame < end && end <= length)
        return juce::Result::ok();
    return juce::Result::fail("Choose a non-empty range within the original sample.");
}

} // namespace velto
