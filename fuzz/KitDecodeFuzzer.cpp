// Feeds arbitrary bytes to the kit decoder, both as a kit file and as host state (with a preset file). Any
// crash, leak, out-of-bounds access or undefined behaviour is a finding.

#include "model/Kit.h"
#include "storage/KitCodec.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    velto::Kit kit;
    juce::File presetFile;
    if (velto::decodeKit(data, size, kit, &presetFile).wasOk())
    {
        // Whatever decodes must encode and decode again to the same bytes, and its size counted without
        // encoding must be the encoding's (the bound a growing kit is checked against).
        const auto encoded = velto::encodeKit(kit, presetFile);
        if (presetFile == juce::File() && velto::encodedKitSize(kit) != encoded.getSize())
            __builtin_trap();
        velto::Kit again;
        juce::File againPresetFile;
        if (velto::decodeKit(encoded.getData(), encoded.getSize(), again, &againPresetFile).failed() ||
            velto::encodeKit(again, againPresetFile) != encoded)
            __builtin_trap();
    }
    return 0;
}
