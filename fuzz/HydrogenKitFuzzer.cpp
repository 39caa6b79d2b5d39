// Feeds arbitrary bytes to the Hydrogen drumkit reader. The first byte picks what the rest is: drumkit.xml
// (whose samples are found or missing by their names' length), or an archive read in memory within small
// bounds. Any crash, leak, out-of-bounds access or undefined behaviour is a finding, and so is a kit read
// that breaks the record's promises (velocities outside 1..127, a sample outside the kit's folder, more than
// the limits allow).

#include "ForeignKitChecks.h"

#include "storage/HydrogenKit.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    velto::ForeignKit kit;
    juce::Result result = juce::Result::ok();
    if (data[0] % 2 == 0)
    {
        result = velto::readHydrogenXml(
            data + 1, size - 1,
            [](velto::ForeignLayer& layer) -> juce::String
            { return layer.location.length() % 3 == 0 ? "is missing" : ""; },
            kit);
    }
    else
    {
        velto::HydrogenArchiveLimits limits;
        limits.maxMemberBytes = 256 * 1024;
        limits.maxTotalBytes = 4 * 1024 * 1024;
        limits.maxEntries = 200;
        result = velto::readHydrogenArchive(data + 1, size - 1, kit, limits);
        if (result.wasOk())
            for (const auto& instrument : kit.instruments)
                for (const auto& layer : instrument.layers)
                    if (layer.bytes == nullptr || layer.bytes->getSize() > limits.maxMemberBytes)
                        __builtin_trap();
    }
    velto::fuzz::checkKit(kit, result);
    return 0;
}
