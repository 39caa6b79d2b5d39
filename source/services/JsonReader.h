#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <optional>

namespace velto
{

// What becomes of an object member named by the empty string. A juce::var object cannot hold one (its members
// are named by juce::Identifier, which is never empty), so the whole text is refused, or the member is
// checked like any other and left out.
enum class EmptyNames
{
    refused,
    dropped
};

// The one reader for JSON that comes from outside the process: the cloud service's answers, the update
// service's answers and the web page's helper. It takes exactly one JSON value (RFC 8259), with only space,
// tab, line feed or carriage return around it, and refuses anything else:
// - bytes that are not UTF-8 in its shortest form (no surrogate halves, nothing past U+10FFFF);
// - containers nested deeper than `maxDepth` (the outermost container counts as 1), so reading never holds
//   more open containers than the caller allows;
// - numbers outside the JSON grammar (no NaN, Infinity, '+', leading zeros, bare '.' or hexadecimal), and
//   numbers beyond the range of a double (1e999, 1e-400, and a zero with an exponent past 308): a value never
//   holds a number that is not finite;
// - strings with raw control characters, unknown escapes, "\u0000", or a surrogate escape that is not a high
//   one followed by a low one;
// - an object that names a member twice (an empty name too, when empty names are dropped);
// - texts past 2 GiB (juce::String lengths are ints).
//
// Values map as juce::JSON maps them: objects to juce::DynamicObject (members in the order they appear),
// arrays to juce::Array<juce::var>, null to a void var. An integer literal whose magnitude fits in 31 bits
// reads as int, another one within the 64-bit range as int64, and every other number as double.
std::optional<juce::var> parseJson(const char* data, size_t size, int maxDepth,
                                   EmptyNames emptyNames = EmptyNames::refused);
std::optional<juce::var> parseJson(const juce::String& text, int maxDepth,
                                   EmptyNames emptyNames = EmptyNames::refused);

} // namespace velto
