/*
 * Helpers for the readers of other samplers' kits: one collects the messages about what a kit
 * loses, without repeats and up to a limit, the other reduces a path to a clean relative one or
 * refuses it with an empty string.
 */
#include "storage/ForeignKit.h"

namespace velto
{

void report(ForeignKit& kit, const juce::String& message)
{
    static const char* const more = "More was not carried over than is listed here.";
    if (kit.reported.contains(message))
        return;
    // The list stops at 201 entries: 200 messages and the closing line.
    if (kit.reported.size() < foreignLimits::maxReported)
        kit.reported.add(message);
    else if (kit.reported.size() == foreignLimits::maxReported)
        kit.reported.add(more);
}

juce::String kitRelativePath(const juce::String& path)
{
    const auto slashed = path.replaceCharacter('\\', '/');
    if (slashed.startsWithChar('/'))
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
    // A home folder or a drive is refused also where climbing leads to one, so a checked path checks as
    // itself.
    const auto relative = parts.joinIntoString("/");
    // "a/../C:/x" only shows its drive here, once "a" is gone.
    if (relative.startsWithChar('~') || (relative.length() >= 2 && relative[1] == ':'))
        return {};
    return relative;
}

} // namespace velto
