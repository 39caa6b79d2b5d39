#include "storage/SampleImport.h"

#include "audio/Resampler.h"
#include "storage/FlacFormat.h"
#include "storage/Mp3Format.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#if !JUCE_LITTLE_ENDIAN
#error "The WAV writer stores floats in the machine's byte order."
#endif

namespace velto
{

namespace importMessages
{
const char* const folder = "That is a folder, not an audio file. Choose a file inside it.";
const char* const unreadable =
    "That file could not be read. Check that it still exists and that you may open it.";
const char* const tooLargeFile = "That file is larger than 512 MB. Choose a smaller file.";
const char* const emptyFile = "That file is empty.";
const char* const notAudio =
    "That file is not audio Velto! Rivo can read. Choose a WAV, AIFF, FLAC, Ogg Vorbis or MP3 file.";
const char* const noAudio = "That file holds no audio.";
const char* const truncated = "That file is cut short: its audio ends before the file says it does.";
const char* const corrupt = "That file's audio is damaged and cannot be decoded.";
const char* const tooManyChannels = "That file has more than two channels. Choose a mono or stereo file.";
const char* const tooLong = "That file is longer than 30 seconds. Trim it first, or choose a shorter file.";
const char* const invalidSamples = "That file contains invalid samples (not a number, or infinite).";
const char* const tooLoud =
    "That file's peaks are far above full scale (beyond +36 dBFS); it cannot be played safely.";
const char* const unsupportedRate =
    "That file's sample rate is not supported. Choose a file between 8 and 384 kHz.";
const char* const tooLargeSample =
    "That file is too large for a pad once stored (more than 16 MB). Choose a shorter or mono file.";
} // namespace importMessages

namespace
{
using juce::Result;

Result refuse(const char* message)
{
    return Result::fail(message);
}

// A stream that remembers a read cut short by the end of its data: the framework's WAV and AIFF readers pad a
// data chunk that claims more bytes than the file holds with silence and still report success.
class WatchedStream : public juce::InputStream
{
public:
    explicit WatchedStream(std::unique_ptr<juce::InputStream> sourceStream) : source(std::move(sourceStream))
    {
    }

    juce::int64 getTotalLength() override { return source->getTotalLength(); }
    bool isExhausted() override { return source->isExhausted(); }
    juce::int64 getPosition() override { return source->getPosition(); }
    bool setPosition(juce::int64 position) override { return source->setPosition(position); }
    int read(void* destination, int bytes) override
    {
        const auto got = source->read(destination, bytes);
        if (got < bytes)
            shortRead = true;
        return got;
    }

    bool shortRead = false;

private:
    std::unique_ptr<juce::InputStream> source;
};

// Whether a FLAC stream ends with a whole frame: some frame sync code near the end starts a frame whose
// CRC-16 (the last two bytes) matches. A file cut short ends inside a frame; a damaged one still ends on a
// whole frame.
bool flacEndsOnWholeFrame(juce::InputStream& stream)
{
    const auto total = stream.getTotalLength();
    const auto tail = (int)std::min<juce::int64>(total, 65536);
    if (tail < 16 || !stream.setPosition(total - tail))
        return false;
    std::vector<juce::uint8> bytes((size_t)tail);
    if (stream.read(bytes.data(), tail) != tail)
        return false;
    const auto expected = (juce::uint16)((bytes[(size_t)tail - 2] << 8) | bytes[(size_t)tail - 1]);
    int candidates = 0;
    for (int start = tail - 4; start >= 0 && candidates < 64; --start)
    {
        if (bytes[(size_t)start] != 0xff || (bytes[(size_t)start + 1] & 0xfe) != 0xf8)
            continue;
        ++candidates;
        juce::uint16 crc = 0;
        for (int i = start; i < tail - 2; ++i)
        {
            crc ^= (juce::uint16)(bytes[(size_t)i] << 8);
            for (int bit = 0; bit < 8; ++bit)
                crc = (juce::uint16)((crc & 0x8000) != 0 ? (crc << 1) ^ 0x8005 : crc << 1);
        }
        if (crc == expected)
            return true;
    }
    return false;
}

// Whether every chunk of a RIFF (WAV) or FORM (AIFF) file other than its audio fits in the file. The
// framework's readers allocate a metadata chunk's claimed length (up to 4 GiB) and turn its contents into
// metadata entries, so a few hundred bytes that claim a huge chunk would cost gigabytes and minutes; no
// file that holds its chunks claims more than it has. An audio chunk running past the end is a cut-short
// file, which the length checks report as such.
bool chunksFitFile(juce::InputStream& stream, const juce::uint8* head, size_t size)
{
    const bool riff = size >= 12 &&
                      (std::memcmp(head, "RIFF", 4) == 0 || std::memcmp(head, "RF64", 4) == 0) &&
                      std::memcmp(head + 8, "WAVE", 4) == 0;
    const bool form = size >= 12 && std::memcmp(head, "FORM", 4) == 0 &&
                      (std::memcmp(head + 8, "AIFF", 4) == 0 || std::memcmp(head + 8, "AIFC", 4) == 0);
    if (!riff && !form)
        return true;
    const auto total = stream.getTotalLength();
    juce::uint64 rf64DataLength = 0xffffffffu; // an RF64 file's data length, from its ds64 chunk
    for (juce::int64 position = 12; position + 8 <= total;)
    {
        juce::uint8 header[16] = {};
        if (!stream.setPosition(position) || stream.read(header, 8) != 8)
            return true; // the readers see the same end
        juce::uint64 length = riff ? (juce::uint32)juce::ByteOrder::littleEndianInt(header + 4)
                                   : (juce::uint32)juce::ByteOrder::bigEndianInt(header + 4);
        const bool audio = std::memcmp(header, riff ? "data" : "SSND", 4) == 0;
        // ds64 holds the RIFF size, then the data size.
        if (riff && std::memcmp(header, "ds64", 4) == 0 && length >= 16 && stream.read(header + 8, 8) == 8 &&
            stream.read(header + 8, 8) == 8)
            rf64DataLength = juce::ByteOrder::littleEndianInt64(header + 8);
        if (audio && length == 0xffffffffu)
            length = rf64DataLength;
        if (length > (juce::uint64)(total - position - 8))
            return audio; // audio cut short is reported later
        position += 8 + (juce::int64)length + (juce::int64)(length & 1);
    }
    return true;
}

bool looksLikeMp3(const juce::uint8* head, size_t size, const juce::String& fileName)
{
    if (fileName.endsWithIgnoreCase(".mp3"))
        return true;
    if (size >= 3 && std::memcmp(head, "ID3", 3) == 0)
        return true;
    return size >= 2 && head[0] == 0xff && (head[1] & 0xe0) == 0xe0;
}

// The readers, tried in turn on the stream's bytes. MP3 is tried only for what looks like MP3:
// its reader hunts for frame headers anywhere and would take some other files for audio.
std::unique_ptr<juce::AudioFormatReader> openReader(WatchedStream& stream, const juce::uint8* head,
                                                    size_t size, const juce::String& fileName,
                                                    juce::String& formatName)
{
    std::vector<std::unique_ptr<juce::AudioFormat>> formats;
    formats.push_back(std::make_unique<juce::WavAudioFormat>());
    formats.push_back(std::make_unique<juce::AiffAudioFormat>());
    formats.push_back(std::make_unique<FlacFormat>());
    formats.push_back(std::make_unique<juce::OggVorbisAudioFormat>());
    if (looksLikeMp3(head, size, fileName))
        formats.push_back(std::make_unique<Mp3Format>());
    for (auto& format : formats)
    {
        if (!stream.setPosition(0))
            return nullptr;
        stream.shortRead = false;
        if (auto* reader = format->createReaderFor(&stream, false))
        {
            formatName = format->getFormatName();
            return std::unique_ptr<juce::AudioFormatReader>(reader);
        }
    }
    return nullptr;
}

// Writes `audio` as a WAV: 24-bit PCM, or 32-bit float to keep peaks above full scale. The canonical layout
// (RIFF, fmt, for float a fact chunk, data), written in one pass: the framework's writer converts each sample
// twice on the way, which costs more than the rest of an import's checks together.
juce::MemoryBlock writeWav(const juce::AudioBuffer<float>& audio, double rate, bool asFloat)
{
    const auto channels = (juce::uint32)audio.getNumChannels();
    const auto frames = (juce::uint32)audio.getNumSamples();
    const juce::uint32 bytesPerSample = asFloat ? 4 : 3;
    const auto dataBytes = frames * channels * bytesPerSample;
    const juce::uint32 formatBytes = asFloat ? 18 : 16; // a non-PCM format carries its extension's size
    const juce::uint32 factBytes = asFloat ? 12 : 0;
    const auto headerBytes = 12 + 8 + formatBytes + factBytes + 8;
    const auto padding = dataBytes & 1;
    juce::MemoryBlock bytes(headerBytes + dataBytes + padding, false);
    auto* out = static_cast<juce::uint8*>(bytes.getData());
    const auto text = [&out](const char* word)
    {
        std::memcpy(out, word, 4);
        out += 4;
    };
    const auto number = [&out](juce::uint32 value, int size)
    {
        for (int i = 0; i < size; ++i)
            *out++ = (juce::uint8)(value >> (8 * i));
    };
    text("RIFF");
    number(headerBytes - 8 + dataBytes + padding, 4);
    text("WAVE");
    text("fmt ");
    number(formatBytes, 4);
    number(asFloat ? 3 : 1, 2); // IEEE float or PCM
    number(channels, 2);
    number((juce::uint32)rate, 4);
    number((juce::uint32)rate * channels * bytesPerSample, 4);
    number(channels * bytesPerSample, 2);
    number(bytesPerSample * 8, 2);
    if (asFloat)
    {
        number(0, 2);
        text("fact");
        number(4, 4);
        number(frames, 4);
    }
    text("data");
    number(dataBytes, 4);

    const float* left = audio.getReadPointer(0);
    const float* right = audio.getReadPointer((int)channels - 1);
    for (juce::uint32 i = 0; i < frames; ++i)
        for (juce::uint32 ch = 0; ch < channels; ++ch)
        {
            const float value = (ch == 0 ? left : right)[i];
            if (asFloat)
            {
                std::memcpy(out, &value, 4); // little-endian, as the machines this runs on
                out += 4;
                continue;
            }
            // Rounded to the nearest step; the exact 24-bit value for every sample a 16- or 24-bit file
            // holds.
            const float scaled = std::clamp(value * 8388608.0f, -8388608.0f, 8388607.0f);
            const auto step = (juce::int32)(scaled + (scaled >= 0.0f ? 0.5f : -0.5f));
            out[0] = (juce::uint8)step;
            out[1] = (juce::uint8)(step >> 8);
            out[2] = (juce::uint8)(step >> 16);
            out += 3;
        }
    if (padding != 0)
        *out = 0;
    return bytes;
}

// The decode and every check of one opened stream.
Result importStream(std::unique_ptr<juce::InputStream> input, const juce::String& fileName,
                    ImportedSample& out)
{
    const auto totalLength = input->getTotalLength();
    if (totalLength == 0)
        return refuse(importMessages::emptyFile);
    if (totalLength > limits::maxImportFileBytes)
        return refuse(importMessages::tooLargeFile);

    juce::uint8 head[64] = {};
    const auto headSize = (size_t)std::max(0, input->read(head, (int)sizeof(head)));
    if (headSize == 0)
        return refuse(totalLength > 0 ? importMessages::unreadable : importMessages::emptyFile);

    auto stream = std::make_unique<WatchedStream>(std::move(input));
    if (!chunksFitFile(*stream, head, headSize))
        return refuse(importMessages::truncated);
    juce::String formatName;
    auto reader = openReader(*stream, head, headSize, fileName, formatName);
    if (reader == nullptr)
        return refuse(importMessages::notAudio);
    // From here the reader owns the stream.
    auto* watched = stream.release();
    const bool pcmFile = formatName == "WAV file" || formatName == "AIFF file";
    const bool flacFile = formatName == "FLAC file";

    const auto rate = reader->sampleRate;
    const auto channels = (int)reader->numChannels;
    const auto length = reader->lengthInSamples;
    if (channels < 1)
        return refuse(importMessages::corrupt);
    if (channels > 2)
        return refuse(importMessages::tooManyChannels);
    if (!(rate >= limits::minImportRate && rate <= limits::maxImportRate))
        return refuse(importMessages::unsupportedRate);
    if (length <= 0)
        return refuse(importMessages::noAudio);
    if (length > (int64_t)std::ceil(rate * limits::maxImportSeconds))
        return refuse(importMessages::tooLong);
    // The framework decodes only these widths; for others it leaves the buffer as it was.
    const auto bits = (int)reader->bitsPerSample;
    if (pcmFile &&
        (reader->usesFloatingPointData ? bits != 32 : (bits != 8 && bits != 16 && bits != 24 && bits != 32)))
        return refuse(importMessages::corrupt);
    // A PCM file's header claims its length; a claim beyond the file's bytes is a cut-short file.
    if (pcmFile && totalLength > 0 && length * channels * (int64_t)(bits / 8) > totalLength)
        return refuse(importMessages::truncated);

    juce::AudioBuffer<float> audio(channels, (int)length);
    watched->shortRead = false; // only the audio data counts, not the header scan
    if (!reader->usesFloatingPointData)
    {
        // Integer samples come left-justified in 32 bits: scaled by 2^-31, exact for every width up to 24.
        constexpr int block = 16384;
        std::vector<int> left(block), right(block);
        int* destinations[3] = {left.data(), channels > 1 ? right.data() : nullptr, nullptr};
        for (int64_t position = 0; position < length; position += block)
        {
            const auto count = (int)std::min<int64_t>(block, length - position);
            if (!reader->read(destinations, channels, position, count, false))
            {
                // The FLAC reader fails on a damaged frame and on a stream that ends early; which one it was
                // shows at the file's end.
                if (flacFile)
                    return refuse(flacEndsOnWholeFrame(*watched) ? importMessages::corrupt
                                                                 : importMessages::truncated);
                return refuse(importMessages::corrupt);
            }
            for (int ch = 0; ch < channels; ++ch)
                juce::FloatVectorOperations::convertFixedToFloat(
                    audio.getWritePointer(ch, (int)position), destinations[ch], 1.0f / 2147483648.0f, count);
        }
    }
    else if (!reader->read(&audio, 0, (int)length, 0, true, channels > 1))
    {
        return refuse(importMessages::corrupt);
    }
    if (pcmFile && watched->shortRead)
        return refuse(importMessages::truncated);

    float peak = 0.0f;
    for (int ch = 0; ch < channels; ++ch)
    {
        const float* data = audio.getReadPointer(ch);
        for (int64_t i = 0; i < length; ++i)
        {
            const auto magnitude = std::abs(data[i]);
            if (!std::isfinite(magnitude))
                return refuse(importMessages::invalidSamples);
            peak = std::max(peak, magnitude);
        }
    }
    if (!(peak <= limits::maxSampleMagnitude))
        return refuse(importMessages::tooLoud);
    const bool asFloat = reader->usesFloatingPointData && peak > 1.0f;

    const auto target = importTargetRate(rate);
    const auto storedFrames = target == rate ? length : (int64_t)std::llround((double)length * target / rate);
    const auto storedBytes = storedFrames * channels * (asFloat ? 4 : 3) + 128;
    if (storedBytes > limits::maxWavBytes)
        return refuse(importMessages::tooLargeSample);

    juce::AudioBuffer<float> stored;
    if (target != rate)
    {
        resampleAudio(audio, rate, target, stored);
        audio = juce::AudioBuffer<float>(); // free the source early
    }
    const auto& final = target != rate ? stored : audio;
    // The resampler rings at sharp edges, so audio within the bound as read can pass it once resampled; the
    // bound holds for what is stored.
    if (target != rate)
        for (int ch = 0; ch < channels; ++ch)
            if (!(final.getMagnitude(ch, 0, final.getNumSamples()) <= limits::maxSampleMagnitude))
                return refuse(importMessages::tooLoud);

    // Valid for the kit reader by construction (one or two channels of finite audio within its limits, at a
    // kept rate, no longer than it allows); the header is still read back.
    WavData wav(writeWav(final, target, asFloat));
    const auto written = openWav(wav);
    if (written == nullptr || written->lengthInSamples != final.getNumSamples() ||
        (int64_t)wav.getSize() > limits::maxWavBytes)
        return refuse(importMessages::tooLargeSample);

    ImportedSample result;
    result.wav = std::move(wav);
    result.sourceFile = fileName.substring(0, limits::maxSourceFileLength);
    auto title = fileName.upToLastOccurrenceOf(".", false, false);
    if (title.isEmpty() || !fileName.containsChar('.'))
        title = fileName;
    result.title = title.substring(0, limits::maxTitleLength);
    result.sampleRate = target;
    result.sourceRate = rate;
    result.frames = final.getNumSamples();
    result.channels = channels;
    result.seconds = (double)result.frames / target;
    result.storedAsFloat = asFloat;
    result.format = formatName;
    out = std::move(result);
    return Result::ok();
}

} // namespace

double importTargetRate(double sourceRate)
{
    for (const double kept : {44100.0, 48000.0, 88200.0, 96000.0})
        if (sourceRate == kept)
            return kept;
    const auto whole = (int64_t)std::llround(sourceRate);
    const bool cdFamily = whole > 0 && whole % 11025 == 0;
    const double base = cdFamily ? 44100.0 : 48000.0;
    return sourceRate >= base * 2.0 ? base * 2.0 : base;
}

void resampleAudio(const juce::AudioBuffer<float>& in, double inRate, double outRate,
                   juce::AudioBuffer<float>& out)
{
    // The pads' own resampler, along one straight path through the whole file: its cutoff is the lower of the
    // two Nyquist frequencies, so a rate going down loses what it cannot hold rather than folding it back.
    const auto& resampler = Resampler::get();
    const int channels = in.getNumChannels();
    const auto outFrames = (int)std::llround((double)in.getNumSamples() * outRate / inRate);
    out.setSize(channels, outFrames, false, false, false);

    SourceRange source;
    source.left = in.getReadPointer(0);
    source.right = channels > 1 ? in.getReadPointer(1) : nullptr;
    source.length = in.getNumSamples();
    ReadPath path;
    path.step = inRate / outRate;
    path.scale = Resampler::scaleFor(path.step);
    path.reach = Resampler::reachFor(path.scale);

    constexpr int block = 4096;
    std::vector<float> scratch((size_t)(6 * Resampler::maxReach));
    std::vector<float> unused(channels > 1 ? 0 : (size_t)block); // a mono run still writes both sides
    float* left = out.getWritePointer(0);
    float* right = channels > 1 ? out.getWritePointer(1) : nullptr;
    for (int done = 0; done < outFrames;)
    {
        const auto count = resampler.readRun(source, path, std::min(block, outFrames - done), left + done,
                                             right != nullptr ? right + done : unused.data(), scratch.data());
        if (count <= 0)
        {
            out.clear(done, outFrames - done);
            break;
        }
        done += count;
    }
}

juce::Result importAudioFile(const juce::File& file, ImportedSample& out)
{
    if (file.isDirectory())
        return refuse(importMessages::folder);
    if (!file.existsAsFile())
        return refuse(importMessages::unreadable);
    const auto size = file.getSize();
    if (size == 0)
        return refuse(importMessages::emptyFile);
    if (size > limits::maxImportFileBytes)
        return refuse(importMessages::tooLargeFile);
    auto stream = file.createInputStream();
    if (stream == nullptr || stream->failedToOpen())
        return refuse(importMessages::unreadable);
    return importStream(std::make_unique<juce::BufferedInputStream>(stream.release(), 65536, true),
                        file.getFileName(), out);
}

juce::Result importAudioData(const void* data, size_t size, const juce::String& fileName, ImportedSample& out)
{
    if (size == 0)
        return refuse(importMessages::emptyFile);
    if ((int64_t)size > limits::maxImportFileBytes)
        return refuse(importMessages::tooLargeFile);
    return importStream(std::make_unique<juce::MemoryInputStream>(data, size, false), fileName, out);
}

Layer layerFromImport(const ImportedSample& imported)
{
    Layer layer;
    layer.wav = imported.wav;
    layer.title = imported.title;
    layer.sourceFile = imported.sourceFile;
    return layer;
}

Pad padWithImport(const Pad& current, const ImportedSample& imported)
{
    Pad pad = current;
    pad.title = imported.title;
    pad.prompt = {};
    pad.seconds = std::clamp(std::round(imported.seconds), 1.0, 30.0);
    pad.layers = {layerFromImport(imported)};
    return pad;
}

} // namespace velto
