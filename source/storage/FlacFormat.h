#pragma once

#include "storage/ReadOnlyFormat.h"

// FLAC files read by Debian's libFLAC, with its own damage reports kept: a frame whose checksum fails, a lost
// frame sync or a bad header makes the read fail, where the framework's reader hides them and plays the frame
// as silence. So a damaged file is refused whether or not its encoder stored an MD5 signature, without a
// second pass over the audio. Samples come out as the framework's integer readers give them (left-justified
// 32-bit); a stream that ends before the length its header claims fails the read too. Read only.

namespace velto
{

class FlacFormat : public ReadOnlyFormat
{
public:
    FlacFormat();

    // Null unless the stream starts as a FLAC stream (or with an ID3v2 tag) and its STREAMINFO reads.
    juce::AudioFormatReader* createReaderFor(juce::InputStream* sourceStream,
                                             bool deleteStreamIfOpeningFails) override;
};

} // namespace velto
