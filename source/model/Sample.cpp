#include "model/Sample.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace velto
{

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

// The checks every WAV passes, decoding it whole into `whole` when given (defined with the validators).
juce::Result checkWav(const juce::MemoryBlock& wav, DecodedAudio* whole);
} // namespace

WavData::WavData(juce::MemoryBlock data)
    : block(data.isEmpty() ? nullptr : std::make_shared<const Stored>(std::move(data)))
{
}

WavData::WavData(const void* data, size_t size) : WavData(juce::MemoryBlock(data, size)) {}

const juce::MemoryBlock& WavData::bytes() const noexcept
{
    static const juce::MemoryBlock none;
    return block != nullptr ? block->bytes : none;
}

void WavData::fillWith(juce::uint8 value)
{
    if (block == nullptr)
        return;
    juce::MemoryBlock own(block->bytes);
    own.fillWith(value);
    block = std::make_shared<const Stored>(std::move(own));
}

juce::Result WavData::decoded(std::shared_ptr<const DecodedAudio>& out) const
{
    if (block == nullptr)
    {
        out = nullptr;
        return juce::Result::ok();
    }
    {
        const std::lock_guard<std::mutex> lock(block->decodeLock);
        if (block->audio != nullptr)
        {
            out = block->audio;
            return juce::Result::ok();
        }
    }
    auto audio = std::make_shared<DecodedAudio>();
    if (auto result = checkWav(block->bytes, audio.get()); result.failed())
        return result;
    const std::lock_guard<std::mutex> lock(block->decodeLock);
    if (block->audio == nullptr) // another thread may have decoded the same bytes meanwhile
        block->audio = std::move(audio);
    out = block->audio;
    return juce::Result::ok();
}

std::unique_ptr<juce::AudioFormatReader> openWav(const juce::MemoryBlock& wav)
{
    if (wav.isEmpty())
        return nullptr;
    juce::WavAudioFormat format;
    return std::unique_ptr<juce::AudioFormatReader>(
        format.createReaderFor(new juce::MemoryInputStream(wav, false), true));
}

namespace
{
// The checks every WAV passes. With `whole`, the audio is decoded into it in one piece; without, it is
// decoded block by block and only checked.
juce::Result checkWav(const juce::MemoryBlock& wav, DecodedAudio* whole)
{
    if (wav.isEmpty())
        return juce::Result::ok();
    if ((int64_t)wav.getSize() > limits::maxWavBytes)
        return juce::Result::fail("Sample exceeds the 16 MB limit.");

    auto* stream = new ShortReadDetectingStream(wav);
    juce::WavAudioFormat format;
    const std::unique_ptr<juce::AudioFormatReader> reader(format.createReaderFor(stream, true));
    const auto shapeOk = [&reader]
    {
        if (reader == nullptr)
            return false;
        const auto rate = reader->sampleRate;
        if (!(rate >= limits::minSampleRate && rate <= limits::maxSampleRate))
            return false;
        if (reader->numChannels < 1 || reader->numChannels > 2)
            return false;
        // The framework's reader decodes only these; for other depths it leaves the buffer as it was, and it
        // reads integer bits of a float header of another width as floats.
        const auto bits = reader->bitsPerSample;
        if (reader->usesFloatingPointData ? bits != 32
                                          : (bits != 8 && bits != 16 && bits != 24 && bits != 32))
            return false;
        const auto maxFrames = (int64_t)(rate * limits::maxSampleSeconds);
        return reader->lengthInSamples >= 1 && reader->lengthInSamples <= maxFrames;
    };
    if (!shapeOk())
        return juce::Result::fail("Expected a mono or stereo WAV of at most 30 seconds.");

    const int channels = (int)reader->numChannels;
    const auto length = reader->lengthInSamples;
    // The header's length is not checked against the bytes; a whole buffer is made only for audio the bytes
    // can hold. Otherwise the block-by-block check finds the fault (and names it) before it runs out.
    const auto claimedBytes = length * channels * (int64_t)(reader->bitsPerSample / 8);
    if (whole != nullptr && claimedBytes > (int64_t)wav.getSize())
    {
        const auto checked = checkWav(wav, nullptr);
        return checked.failed() ? checked : juce::Result::fail("The WAV is incomplete.");
    }
    juce::AudioBuffer<float> scratch;
    auto& buffer = whole != nullptr ? whole->audio : scratch;
    const auto blockFrames = whole != nullptr ? length : (int64_t)limits::decodeBlockFrames;
    buffer.setSize(channels, (int)blockFrames);
    stream->shortRead = false; // only the audio data counts, not the header scan
    for (int64_t position = 0; position < length; position += blockFrames)
    {
        const auto count = (int)std::min<int64_t>(blockFrames, length - position);
        const auto offset = whole != nullptr ? (int)position : 0;
        if (!reader->read(&buffer, offset, count, position, true, channels > 1) || stream->shortRead)
            return juce::Result::fail("The WAV is incomplete.");
        for (int ch = 0; ch < channels; ++ch)
        {
            const float* data = buffer.getReadPointer(ch, offset);
            for (int i = 0; i < count; ++i)
                if (!(std::abs(data[i]) <= limits::maxSampleMagnitude)) // also false for NaN
                    return juce::Result::fail("The WAV contains invalid audio.");
        }
    }
    if (whole != nullptr)
        whole->sampleRate = reader->sampleRate;
    return juce::Result::ok();
}
} // namespace

juce::Result validateWav(const juce::MemoryBlock& wav)
{
    return checkWav(wav, nullptr);
}

int64_t trimFadeFrames(double sampleRate, int64_t rangeFrames)
{
    auto half = rangeFrames / 2;
    if (half < 2)
        half = 1;
    const auto target = (int64_t)std::round(sampleRate * 0.005);
    return std::min(half, target);
}

float trimFadeGain(int64_t frame, int64_t rangeFrames, int fadeFrames)
{
    if (fadeFrames == 0)
        return 1.0f;
    const float denominator = fadeFrames > 2 ? (float)(fadeFrames - 1) : 1.0f;
    const float gain = (float)(rangeFrames - frame - 1) / denominator;
    return std::clamp(gain, 0.0f, 1.0f);
}

void applyTrimFade(juce::AudioBuffer<float>& audio, int rangeFrames, double sampleRate)
{
    const auto fadeFrames = (int)trimFadeFrames(sampleRate, rangeFrames);
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
    {
        auto* samples = audio.getWritePointer(ch);
        for (int frame = rangeFrames - fadeFrames; frame < rangeFrames; ++frame)
            samples[frame] *= trimFadeGain(frame, rangeFrames, fadeFrames);
    }
}

} // namespace velto
