// Feeds arbitrary bytes to the reader of untrusted JSON. Whatever it accepts must hold only finite numbers
// and must come back as the same value when juce::JSON writes it and the reader reads the written text again,
// and leaving out members named by the empty string must never change a text that has none. Besides crashes,
// leaks and undefined behaviour, a mismatch is a finding.

#include "services/JsonReader.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

namespace
{

constexpr int maxDepth = 64;

// juce::JSON's writer escapes U+0007 as "\a", which is not JSON; everything else it writes is. The escape is
// spelled the JSON way before the second read.
std::string asJson(const juce::String& written)
{
    const std::string text = written.toStdString();
    std::string out;
    out.reserve(text.size());
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        if (inString && c == '\\' && i + 1 < text.size())
        {
            out += text[i + 1] == 'a' ? std::string("\\u0007") : text.substr(i, 2);
            ++i;
            continue;
        }
        if (c == '"')
            inString = !inString;
        out += c;
    }
    return out;
}

// The writer keeps 16 significant digits of a double, so the very largest ones can round past the range and
// the written text is then refused.
constexpr double largestKept = 1.797693134862315e308;

// Every double in the value passes `test`.
template <typename Test> bool everyDouble(const juce::var& value, Test test)
{
    if (value.isDouble())
        return test((double)value);
    if (const auto* items = value.getArray())
        return std::all_of(items->begin(), items->end(),
                           [&](const juce::var& item) { return everyDouble(item, test); });
    if (auto* object = value.getDynamicObject())
    {
        const auto& members = object->getProperties();
        for (int i = 0; i < members.size(); ++i)
            if (!everyDouble(members.getValueAt(i), test))
                return false;
    }
    return true;
}

// Equal as JSON values, allowing for the digits the writer does not keep.
bool same(const juce::var& read, const juce::var& again)
{
    if (read.isDouble())
    {
        if (!again.isDouble())
            return false;
        const double first = read, second = again;
        return std::abs(first - second) <= 1e-15 * std::max(std::abs(first), std::abs(second));
    }
    if (read.isInt() || read.isInt64())
        return again.isInt() == read.isInt() && again.isInt64() == read.isInt64() &&
               (juce::int64)read == (juce::int64)again;
    if (read.isVoid())
        return again.isVoid();
    if (read.isBool())
        return again.isBool() && (bool)read == (bool)again;
    if (read.isString())
        return again.isString() && read.toString() == again.toString();
    if (const auto* items = read.getArray())
    {
        const auto* otherItems = again.getArray();
        if (otherItems == nullptr || otherItems->size() != items->size())
            return false;
        for (int i = 0; i < items->size(); ++i)
            if (!same(items->getReference(i), otherItems->getReference(i)))
                return false;
        return true;
    }
    if (auto* object = read.getDynamicObject())
    {
        auto* otherObject = again.getDynamicObject();
        if (otherObject == nullptr)
            return false;
        const auto& members = object->getProperties();
        const auto& otherMembers = otherObject->getProperties();
        if (members.size() != otherMembers.size())
            return false;
        for (int i = 0; i < members.size(); ++i)
            if (members.getName(i) != otherMembers.getName(i) ||
                !same(members.getValueAt(i), otherMembers.getValueAt(i)))
                return false;
        return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto* text = reinterpret_cast<const char*>(data);
    const auto read = velto::parseJson(text, size, maxDepth, velto::EmptyNames::dropped);
    const auto strict = velto::parseJson(text, size, maxDepth, velto::EmptyNames::refused);
    if (strict && (!read || !same(*strict, *read)))
        __builtin_trap();
    if (!read)
        return 0;

    if (!everyDouble(*read, [](double number) { return std::isfinite(number); }))
        __builtin_trap();

    const auto written = asJson(juce::JSON::toString(*read, size % 2 == 0));
    const auto again = velto::parseJson(written.data(), written.size(), maxDepth);
    if (!again && everyDouble(*read, [](double number) { return std::abs(number) <= largestKept; }))
        __builtin_trap();
    if (again && !same(*read, *again))
        __builtin_trap();
    return 0;
}
