/*
 * Turns loosely typed values from the page into checked C++ values, answering nullopt for a wrong
 * type or a value outside its limits instead of clamping or converting it. The functions keep no
 * state; the Fields class in the header calls them per property and records a nullopt as a
 * failure.
 */
#include "bridge/EditorFields.h"

#include <cmath>

namespace velto::fields
{

std::optional<juce::String> text(const juce::var& value, int max, bool nonEmpty)
{
    if (!value.isString())
        return std::nullopt;
    auto result = value.toString();
    if (result.getCharPointer().lengthUpTo((size_t)max + 1) > (size_t)max || (nonEmpty && result.isEmpty()))
        return std::nullopt;
    return result;
}

std::optional<int64_t> integer(const juce::var& value, int64_t lo, int64_t hi)
{
    // Integers skip the double path below, so large 64-bit values keep all their digits.
    if (value.isInt() || value.isInt64())
    {
        const auto whole = (int64_t)(juce::int64)value;
        return whole >= lo && whole <= hi ? std::optional<int64_t>(whole) : std::nullopt;
    }
    if (!value.isDouble())
        return std::nullopt;
    const auto real = (double)value;
    // Checked before the cast, which is undefined for NaN or out-of-range doubles; 2.0 passes as
    // 2, 2.5 fails.
    if (!std::isfinite(real) || real < (double)lo || real > (double)hi || std::floor(real) != real)
        return std::nullopt;
    return (int64_t)real;
}

std::optional<double> number(const juce::var& value, double lo, double hi)
{
    if (!value.isInt() && !value.isInt64() && !value.isDouble())
        return std::nullopt;
    const auto real = (double)value;
    return std::isfinite(real) && real >= lo && real <= hi ? std::optional<double>(real) : std::nullopt;
}

std::optional<int> padIndex(const juce::var& value)
{
    if (const auto index = integer(value, 0, velto::numPads - 1))
        return (int)*index;
    return std::nullopt;
}

} // namespace velto::fields
