// Feeds arbitrary bytes to the import path of the user's own audio files (WAV, AIFF, FLAC, Ogg Vorbis, MP3
// through the framework's readers, the checks, the resampler and the WAV it stores). The first byte picks the
// file name's extension, so the MP3 reader, tried only for what looks like MP3, is reached too. Any crash,
// leak, out-of-bounds access or undefined behaviour is a finding, and so is an accepted file whose stored WAV
// the kit reader would refuse.

#include "model/Sample.h"
#include "storage/SampleImport.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    static const char* const names[] = {"a.wav", "a.aiff", "a.flac", "a.ogg", "a.mp3", "a"};
    const auto* name = names[data[0] % 6];
    velto::ImportedSample imported;
    if (velto::importAudioData(data + 1, size - 1, name, imported).wasOk())
    {
        if (velto::validateWav(imported.wav).failed() || imported.frames < 1 || imported.channels < 1 ||
            imported.channels > 2 || imported.wav.getSize() > (size_t)velto::limits::maxWavBytes)
            __builtin_trap();
    }
    return 0;
}
