#pragma once

#include "storage/ReadOnlyFormat.h"

// MP3 files read by Debian's libmpg123. The framework's own MP3 decoder writes past its buffers on crafted
// frames (intensity stereo with a band index beyond the last band), so a user's file never reaches it.
// Decodes to 32-bit float, gapless (the encoder's delay and padding are removed when the file names them),
// and refuses streams whose format changes midway. Read only; slow: the import runs it on the worker.

namespace velto
{

class Mp3Format : public ReadOnlyFormat
{
public:
    Mp3Format();

    // Null when the stream holds no MP3 frame.
    juce::AudioFormatReader* createReaderFor(juce::InputStream* sourceStream,
                                             bool deleteStreamIfOpeningFails) override;
};

} // namespace velto
