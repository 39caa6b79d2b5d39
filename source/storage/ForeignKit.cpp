#include "storage/ForeignKit.h"

namespace velto
{

void report(ForeignKit& kit, const juce::String& message)
{
    static const char* const more = "More was not carried over than is listed here.";
    if (kit.reported.contains(message))
        return;
    if (kit.reported.size() < foreignLimits::maxReported)
        kit.reported.add(message);
    else if (kit.reported.size() == foreignLimits::maxReported)
        kit.reported.add(more);
}

juce::String kitRelativePath(const juce::String& path)
{
    const auto slashed = path.replaceCharacter('\\', '/');
    if (slashed.isEmpty() || slashed.startsWithChar('/') || slashed.startsWithChar('~') ||
        (slashed.length() >= 2 && slashed[1] == ':'))
        return {};
    juce::StringArray parts;
    for (const auto& part : juce::StringArray::fromTokens(slashed, "/", ""))
    {
        if (part.isEmpty() || part == ".")
            continue;
        if (part == "..")
        {
            if (parts.isEmpty())
                return {};
            parts.remove(parts.size() - 1);
            continue;
        }
        parts.add(part);
    }
    return parts.joinIntoString("/");
}

} // namespace velto
