#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>

namespace velto
{

// Files that matter are never written in place: `write` fills a temporary file beside the target and returns
// the number of bytes it meant to write (negative on failure); the data is synced and its size on disk
// checked (a write cut short, for example at a file size limit, is not always reported as an error), and only
// then does the temporary file replace the target in one step. The temporary file never stays behind.
enum class Replaced
{
    yes,
    writeFailed,   // the data did not reach the temporary file whole; the target is untouched
    replaceFailed, // the data was written but could not take the target's place
    abandoned      // `stillWanted` said no after the write; the target is untouched
};

Replaced replaceFile(const juce::File& target, const juce::File& temporary,
                     const std::function<int64_t(juce::FileOutputStream& out)>& write,
                     const std::function<bool()>& stillWanted = {});

// The bytes, through a hidden temporary file beside the target (a folder listing never shows a half-written
// file).
bool replaceFile(const juce::File& target, const juce::MemoryBlock& bytes);

} // namespace velto
