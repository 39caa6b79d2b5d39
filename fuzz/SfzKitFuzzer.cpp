// Feeds arbitrary text to the SFZ reader as a main file, with includes that nest to the bounds, and samples
// found or missing by their names' length. Any crash, leak,
// out-of-bounds access or undefined behaviour is a finding, and so is a kit read that breaks the record's
// promises.

#include "ForeignKitChecks.h"

#include "storage/SfzKit.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The reader is given text; what is no UTF-8 the file reader turns into text before.
    const auto* chars = reinterpret_cast<const char*>(data);
    if (size > velto::foreignLimits::maxTextBytes || !juce::CharPointer_UTF8::isValidString(chars, (int)size))
        return 0;
    const std::string bytes(chars, size);
    const auto text = juce::String::fromUTF8(bytes.c_str(), (int)bytes.size());
    velto::SfzFiles files;
    // "self.sfz" is the input again (includes of it nest to the size bound), every other include a small file
    // that includes itself (to the depth bound), "gone.sfz" none.
    files.readText = [&](const juce::String& location) -> std::optional<juce::String>
    {
        if (location == "self.sfz")
            return text;
        if (location == "gone.sfz")
            return std::nullopt;
        return juce::String("<group> key=40\n<region> sample=inc.wav\n#include \"" + location + "\"\n");
    };
    files.findSample = [](velto::ForeignLayer& layer) -> juce::String
    { return layer.location.length() % 3 == 0 ? "is missing" : ""; };
    velto::ForeignKit kit;
    const auto result = velto::readSfzText(text, "fuzz", files, kit);
    velto::fuzz::checkKit(kit, result);
    return 0;
}
