#include "storage/Mp3Format.h"

#include <mpg123.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <mutex>
#include <vector>

namespace velto
{

namespace
{
const char* const mp3FormatName = "MP3 file";

// libmpg123 reads through these, with the reader's stream as the handle.
mpg123_ssize_t readStream(void* handle, void* destination, size_t bytes)
{
    auto& stream = *static_cast<juce::InputStream*>(handle);
    const auto got = stream.read(destination, (int)std::min<size_t>(bytes, INT_MAX));
    return got < 0 ? -1 : (mpg123_ssize_t)got;
}

off_t seekStream(void* handle, off_t offset, int whence)
{
    auto& stream = *static_cast<juce::InputStream*>(handle);
    juce::int64 target = offset;
    if (whence == SEEK_CUR)
        target += stream.getPosition();
    else if (whence == SEEK_END)
    {
        const auto total = stream.getTotalLength();
        if (total < 0)
            return -1;
        target += total;
    }
    else if (whence != SEEK_SET)
        return -1;
    if (target < 0 || !stream.setPosition(target))
        return -1;
    return (off_t)stream.getPosition();
}

class Mp3Reader : public OpeningReader
{
public:
    explicit Mp3Reader(juce::InputStream* sourceStream) : OpeningReader(sourceStream, mp3FormatName) {}

    ~Mp3Reader() override
    {
        if (decoder != nullptr)
            mpg123_delete(decoder); // closes the stream's use; the base class deletes the stream
    }

    // Whether the stream holds MP3 audio of one format, with its length known.
    bool open() override
    {
        static std::once_flag initialised;
        std::call_once(initialised, [] { mpg123_init(); });

        int error = MPG123_OK;
        decoder = mpg123_new(nullptr, &error);
        if (decoder == nullptr)
            return false;
        // Quiet (nothing is printed), no ID3v2 parsing (only skipped), one format for the whole stream.
        mpg123_param(decoder, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_SKIP_ID3V2 | MPG123_NO_FRANKENSTEIN,
                     0.0);
        mpg123_format_none(decoder);
        const long* rates = nullptr;
        size_t rateCount = 0;
        mpg123_rates(&rates, &rateCount);
        for (size_t i = 0; i < rateCount; ++i)
            mpg123_format(decoder, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);

        if (mpg123_replace_reader_handle(decoder, readStream, seekStream, nullptr) != MPG123_OK ||
            mpg123_open_handle(decoder, input) != MPG123_OK)
            return false;
        long rate = 0;
        int channelCount = 0, encoding = 0;
        if (mpg123_getformat(decoder, &rate, &channelCount, &encoding) != MPG123_OK ||
            encoding != MPG123_ENC_FLOAT_32 || channelCount < 1 || rate <= 0)
            return false;
        // The whole stream is scanned once, so the length is exact rather than guessed from the first frames.
        if (mpg123_scan(decoder) != MPG123_OK)
            return false;
        const auto frames = mpg123_length(decoder);
        if (frames < 0)
            return false;

        sampleRate = (double)rate;
        numChannels = (unsigned int)channelCount;
        lengthInSamples = (juce::int64)frames;
        bitsPerSample = 32;
        usesFloatingPointData = true;
        return true;
    }

    bool readSamples(int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                     juce::int64 startSampleInFile, int numSamples) override
    {
        // What lies beyond the stream's length is silence, as with the framework's readers.
        const auto available =
            (int)juce::jlimit<juce::int64>(0, numSamples, lengthInSamples - startSampleInFile);
        for (int ch = 0; ch < numDestChannels; ++ch)
            if (destChannels[ch] != nullptr && available < numSamples)
                std::fill_n(reinterpret_cast<float*>(destChannels[ch]) + startOffsetInDestBuffer + available,
                            numSamples - available, 0.0f);
        numSamples = available;
        if (numSamples == 0)
            return true;
        if (startSampleInFile != position)
        {
            if (mpg123_seek(decoder, (off_t)startSampleInFile, SEEK_SET) < 0)
                return false;
            position = startSampleInFile;
        }
        const auto channels = (int)numChannels;
        int done = 0, announcements = 0;
        while (done < numSamples)
        {
            const auto want = std::min(numSamples - done, blockFrames);
            interleaved.resize((size_t)(want * channels));
            size_t bytes = 0;
            const auto status = mpg123_read(decoder, reinterpret_cast<unsigned char*>(interleaved.data()),
                                            interleaved.size() * sizeof(float), &bytes);
            const auto frames = (int)(bytes / (sizeof(float) * (size_t)channels));
            for (int ch = 0; ch < numDestChannels; ++ch)
            {
                if (destChannels[ch] == nullptr)
                    continue;
                auto* out = reinterpret_cast<float*>(destChannels[ch]) + startOffsetInDestBuffer + done;
                const auto source = std::min(ch, channels - 1);
                for (int i = 0; i < frames; ++i)
                    out[i] = interleaved[(size_t)(i * channels + source)];
            }
            done += frames;
            position += frames;
            if (status == MPG123_DONE)
                break;
            // The decoder may announce the format it opened with again (after a seek); a different one cannot
            // be allowed midway. Anything else is a damaged stream.
            if (status == MPG123_NEW_FORMAT && frames == 0 && ++announcements < 4 && sameFormat())
                continue;
            if (status != MPG123_OK || frames == 0)
                return false;
        }
        // The scan counted these frames; a stream that now ends early has changed or is damaged.
        return done == numSamples;
    }

private:
    bool sameFormat()
    {
        long rate = 0;
        int channelCount = 0, encoding = 0;
        return mpg123_getformat(decoder, &rate, &channelCount, &encoding) == MPG123_OK &&
               (double)rate == sampleRate && channelCount == (int)numChannels &&
               encoding == MPG123_ENC_FLOAT_32;
    }

    static constexpr int blockFrames = 8192;
    mpg123_handle* decoder = nullptr;
    juce::int64 position = 0;
    std::vector<float> interleaved;
};
} // namespace

Mp3Format::Mp3Format() : ReadOnlyFormat(mp3FormatName, ".mp3") {}

juce::AudioFormatReader* Mp3Format::createReaderFor(juce::InputStream* sourceStream,
                                                    bool deleteStreamIfOpeningFails)
{
    return opened(std::make_unique<Mp3Reader>(sourceStream), deleteStreamIfOpeningFails);
}

} // namespace velto
