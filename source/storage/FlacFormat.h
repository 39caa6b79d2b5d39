#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

// FLAC files read by Debian's libFLAC, with its own damage reports kept: a frame whose checksum fails, a lost
// frame sync or a bad header makes the read fail, where the framework's reader hides them and plays the frame
// as silence. So a damaged file is refused whether or not its encoder stored an MD5 signature, without a
// second pass over the audio. Samples come out as the framework's integer readers give them (left-justified
// 32-bit); a stream that ends before the length its header claims fails the read too. Read only.

namespace velto
{

class FlacFormat : public juce::AudioFormat
{
public:
    FlacFormat();

    juce::Array<int> getPossibleSampleRates() override { return {}; }
    juce::Array<int> getPossibleBitDepths() override { return {}; }
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }
    bool isCompressed() override { return true; }

    // Null unless the stream starts as a FLAC stream (or with an ID3v2 tag) and its STREAMINFO reads;
    // `deleteStreamIfOpeningFails` as in the framework's formats.
    juce::AudioFormatReader* createReaderFor(juce::InputStream* sourceStream,
                                             bool deleteStreamIfOpeningFails) override;
    juce::AudioFormatWriter* createWriterFor(juce::OutputStream*, double, unsigned int, int,
                                             const juce::StringPairArray&, int) override
    {
        return nullptr;
    }
    using juce::AudioFormat::createWriterFor;
};

} // namespace velto
