#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

// MP3 files read by Debian's libmpg123. The framework's own MP3 decoder writes past its buffers on crafted
// frames (intensity stereo with a band index beyond the last band), so a user's file never reaches it.
// Decodes to 32-bit float, gapless (the encoder's delay and padding are removed when the file names them),
// and refuses streams whose format changes midway. Read only; slow: the import runs it on the worker.

namespace velto
{

class Mp3Format : public juce::AudioFormat
{
public:
    Mp3Format();

    juce::Array<int> getPossibleSampleRates() override { return {}; }
    juce::Array<int> getPossibleBitDepths() override { return {}; }
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }
    bool isCompressed() override { return true; }

    // Null when the stream holds no MP3 frame; `deleteStreamIfOpeningFails` as in the framework's formats.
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
