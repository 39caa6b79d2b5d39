/*
 * Reads FLAC through libFLAC's stream decoder, whose callbacks fetch bytes from the reader's input
 * stream and hand back the results. `open` must succeed first: it creates the decoder and takes
 * the stream's shape from STREAMINFO. `readSamples` then copies from a reservoir holding one
 * decoded frame, and decodes or seeks when the wanted sample is not in it. The callbacks report
 * trouble through `damaged`, which is never cleared, so later decoding on that reader fails too.
 */
#include "storage/FlacFormat.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace velto
{

namespace
{
const char* const flacFormatName = "FLAC file";

class FlacReader : public OpeningReader
{
public:
    explicit FlacReader(juce::InputStream* sourceStream) : OpeningReader(sourceStream, flacFormatName) {}

    ~FlacReader() override
    {
        if (decoder != nullptr)
        {
            FLAC__stream_decoder_finish(decoder);
            FLAC__stream_decoder_delete(decoder);
        }
    }

    // Whether the stream's STREAMINFO reads, undamaged, with a shape the framework's readers also give.
    bool open() override
    {
        // The first bytes are looked at before a decoder is made, so a foreign stream is refused
        // cheaply. An ID3 tag passes because libFLAC skips one ahead of the FLAC marker. The
        // position is then restored, as the decoder has to see the marker itself.
        const auto start = input->getPosition();
        char magic[4] = {};
        if (input->read(magic, 4) != 4 ||
            (std::memcmp(magic, "fLaC", 4) != 0 && std::memcmp(magic, "ID3", 3) != 0))
            return false;
        if (!input->setPosition(start))
            return false;

        decoder = FLAC__stream_decoder_new();
        if (decoder == nullptr ||
            FLAC__stream_decoder_init_stream(decoder, readBytes, seekBytes, tellBytes, lengthOfBytes, atEnd,
                                             writeFrame, readMetadata, noteError,
                                             this) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
            return false;
        // This calls `readMetadata` but decodes no audio. Its success alone is not enough, since
        // it can also return true at the end of a stream that held no STREAMINFO.
        if (!FLAC__stream_decoder_process_until_end_of_metadata(decoder) || !hasInfo || damaged)
            return false;
        // The depth range also keeps the shift in `writeFrame` between 0 and 28.
        return sampleRate > 0 && numChannels > 0 && bitsPerSample >= 4 && bitsPerSample <= 32;
    }

    // Each turn of the loop either copies what the reservoir holds or refills it. With frames of
    // 4096 samples, a read of 100 from sample 4000 copies 96, decodes the next frame and copies
    // the other 4.
    bool readSamples(int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                     juce::int64 startSampleInFile, int numSamples) override
    {
        // What lies beyond the stream's length is silence, as with the framework's readers.
        const auto available =
            (int)juce::jlimit<juce::int64>(0, numSamples, lengthInSamples - startSampleInFile);
        // A read of 256 at sample 900 of a 1000-sample stream gets 100 samples, then 156 zeros.
        if (available < numSamples)
            for (int ch = 0; ch < numDestChannels; ++ch)
                if (destChannels[ch] != nullptr)
                    std::fill_n(destChannels[ch] + startOffsetInDestBuffer + available,
                                numSamples - available, 0);
        numSamples = available;

        while (numSamples > 0)
        {
            if (startSampleInFile >= reservoirStart && startSampleInFile < reservoirStart + reservoirFrames)
            {
                const auto from = (size_t)(startSampleInFile - reservoirStart);
                const auto count = (int)std::min<juce::int64>(numSamples, reservoirStart + reservoirFrames -
                                                                              startSampleInFile);
                for (int ch = 0; ch < numDestChannels; ++ch)
                    if (destChannels[ch] != nullptr)
                    {
                        // Destination channels beyond the stream's repeat its last one, so a mono
                        // file fills both sides of a stereo request.
                        const auto& source = reservoir[(size_t)std::min(ch, (int)numChannels - 1)];
                        std::copy_n(source.data() + from, count, destChannels[ch] + startOffsetInDestBuffer);
                    }
                startOffsetInDestBuffer += count;
                startSampleInFile += count;
                numSamples -= count;
                continue;
            }
            // Kept to notice a decode that succeeds without delivering a frame, as at the end of
            // the stream; without the comparison below the loop would never end. It matters only
            // for sequential decoding, as a seek moves the position itself.
            const auto before = decodedEnd;
            if (startSampleInFile != decodedEnd)
            {
                // Not the next frame: the decoder seeks and delivers the frame from the sample asked for.
                decodedEnd = startSampleInFile;
                reservoirFrames = 0;
                if (!FLAC__stream_decoder_seek_absolute(decoder, (FLAC__uint64)startSampleInFile))
                {
                    FLAC__stream_decoder_flush(decoder);
                    return false;
                }
            }
            else if (!FLAC__stream_decoder_process_single(decoder))
                return false;
            // A damaged frame, or a stream that ends (or stops yielding frames) before its claimed length.
            if (damaged || (decodedEnd == before && startSampleInFile == before))
                return false;
        }
        return true;
    }

private:
    // `client` is the `this` given to the decoder in `open`, so a reader must stay at its address
    // while the decoder lives.
    static FlacReader& of(void* client) { return *static_cast<FlacReader*>(client); }

    static FLAC__StreamDecoderReadStatus readBytes(const FLAC__StreamDecoder*, FLAC__byte buffer[],
                                                   size_t* bytes, void* client)
    {
        auto& stream = *of(client).input;
        const auto got = stream.read(buffer, (int)std::min<size_t>(*bytes, 1 << 20));
        if (got <= 0)
        {
            *bytes = 0;
            return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
        }
        *bytes = (size_t)got;
        return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }

    static FLAC__StreamDecoderSeekStatus seekBytes(const FLAC__StreamDecoder*, FLAC__uint64 offset,
                                                   void* client)
    {
        return of(client).input->setPosition((juce::int64)offset) ? FLAC__STREAM_DECODER_SEEK_STATUS_OK
                                                                  : FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
    }

    static FLAC__StreamDecoderTellStatus tellBytes(const FLAC__StreamDecoder*, FLAC__uint64* offset,
                                                   void* client)
    {
        *offset = (FLAC__uint64)of(client).input->getPosition();
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    }

    static FLAC__StreamDecoderLengthStatus lengthOfBytes(const FLAC__StreamDecoder*, FLAC__uint64* length,
                                                         void* client)
    {
        // A negative total is JUCE's sign for an unknown length; cast to unsigned it would become
        // an enormous one.
        const auto total = of(client).input->getTotalLength();
        if (total < 0)
            return FLAC__STREAM_DECODER_LENGTH_STATUS_UNSUPPORTED;
        *length = (FLAC__uint64)total;
        return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
    }

    static FLAC__bool atEnd(const FLAC__StreamDecoder*, void* client)
    {
        return of(client).input->isExhausted();
    }

    static FLAC__StreamDecoderWriteStatus writeFrame(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                     const FLAC__int32* const buffer[], void* client)
    {
        auto& reader = of(client);
        const auto frames = (int)frame->header.blocksize;
        if (!reader.hasInfo || frame->header.channels != reader.numChannels ||
            frame->header.bits_per_sample != reader.bitsPerSample)
        {
            reader.damaged = true; // a frame whose shape is not the stream's
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
        // Left-justified as the framework's integer readers give samples; the shift is done unsigned, as a
        // negative value's left shift is undefined before C++20.
        const auto shift = 32 - (int)reader.bitsPerSample;
        // For 16-bit audio the shift is 16, so 1 becomes 65536 and -1 becomes -65536; 32-bit
        // samples pass unchanged.
        for (unsigned int ch = 0; ch < reader.numChannels; ++ch)
        {
            auto& channel = reader.reservoir[ch];
            channel.resize((size_t)frames);
            for (int i = 0; i < frames; ++i)
                channel[(size_t)i] = (int)((FLAC__uint32)buffer[ch][i] << shift);
        }
        // The frame's place comes from the running position, not from its header, so `decodedEnd`
        // must already hold the frame's first sample when this callback runs.
        reader.reservoirStart = reader.decodedEnd;
        reader.reservoirFrames = frames;
        reader.decodedEnd += frames;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    static void readMetadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* client)
    {
        if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO)
            return;
        auto& reader = of(client);
        const auto& info = metadata->data.stream_info;
        // Two channels at most are held; more are refused by the import from the count.
        reader.sampleRate = (double)info.sample_rate;
        reader.numChannels = info.channels;
        reader.bitsPerSample = info.bits_per_sample;
        reader.lengthInSamples = (juce::int64)info.total_samples;
        reader.usesFloatingPointData = false;
        reader.hasInfo = true;
    }

    // Only takes note: libFLAC may resynchronise and carry on after an error, so the flag is what
    // makes `open` and `readSamples` fail.
    static void noteError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* client)
    {
        of(client).damaged = true;
    }

    FLAC__StreamDecoder* decoder = nullptr;
    std::array<std::vector<int>, 8> reservoir; // FLAC streams have at most eight channels
    // The reservoir covers samples from `reservoirStart` up to, but not including, `reservoirStart
    // + reservoirFrames`. `decodedEnd` is where the next sequential frame begins, so it equals
    // that upper end once a frame is delivered.
    juce::int64 reservoirStart = 0, decodedEnd = 0;
    int reservoirFrames = 0;
    bool hasInfo = false, damaged = false;
};
} // namespace

FlacFormat::FlacFormat() : ReadOnlyFormat(flacFormatName, ".flac") {}

juce::AudioFormatReader* FlacFormat::createReaderFor(juce::InputStream* sourceStream,
                                                     bool deleteStreamIfOpeningFails)
{
    // `FlacReader`'s own constructor makes no decoder; that waits for `open`, which can report
    // failure.
    return opened(std::make_unique<FlacReader>(sourceStream), deleteStreamIfOpeningFails);
}

} // namespace velto
