#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

// What the import's own decoders share: an audio format that only reads, and a reader that opens itself on
// its stream.

namespace velto
{

// A reader that checks its stream on opening; the base class owns the stream once it is given.
class OpeningReader : public juce::AudioFormatReader
{
public:
    using juce::AudioFormatReader::AudioFormatReader;

    // Whether the stream holds audio this reader decodes, with its shape and length known.
    virtual bool open() = 0;
};

class ReadOnlyFormat : public juce::AudioFormat
{
public:
    using juce::AudioFormat::AudioFormat;

    juce::Array<int> getPossibleSampleRates() override { return {}; }
    juce::Array<int> getPossibleBitDepths() override { return {}; }
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }
    bool isCompressed() override { return true; }
    juce::AudioFormatWriter* createWriterFor(juce::OutputStream*, double, unsigned int, int,
                                             const juce::StringPairArray&, int) override
    {
        return nullptr;
    }
    using juce::AudioFormat::createWriterFor;

protected:
    // The reader when it opens; otherwise null, with the stream deleted only if the caller asked for that (as
    // the framework's formats do).
    static juce::AudioFormatReader* opened(std::unique_ptr<OpeningReader> reader,
                                           bool deleteStreamIfOpeningFails)
    {
        if (reader->open())
            return reader.release();
        if (!deleteStreamIfOpeningFails)
            reader->input = nullptr; // the reader would delete it with itself
        return nullptr;
    }
};

} // namespace velto
