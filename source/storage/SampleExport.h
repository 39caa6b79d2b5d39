#pragma once

#include "model/Done.h"
#include "model/Kit.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>

namespace velto
{

// A layer's export path relative to the exports folder: a folder named after the sample's bytes and trim
// (a SHA-256 in hex), then `title` made into a legal file name (at most 80 characters, "Sample" when none
// is left) with ".wav".
juce::String sampleExportId(const Layer& layer, const juce::String& title);
// The same for a pad's first layer, titled with the pad's title.
juce::String sampleExportId(const Pad& pad);

// Bytes free for the user on the volume that holds `folder`.
using FreeSpaceQuery = std::function<juce::int64(const juce::File& folder)>;

// Writes the pad's played range into `folder` at sampleExportId(pad): the stored bytes when untrimmed, else
// a 32-bit float WAV of the range with the trim fade. A file already there is reused. The target is only ever
// replaced by a complete file. A cancellation succeeds with `exported` empty; `cancelled` may be null. An
// empty `freeSpace` asks the file system.
juce::Result exportSample(const Layer& layer, const juce::String& title, const juce::File& folder,
                          juce::File& exported, const std::atomic<bool>* cancelled,
                          const FreeSpaceQuery& freeSpace = {});
// The same for a pad's first layer, titled with the pad's title; an empty pad fails.
juce::Result exportSample(const Pad& pad, const juce::File& folder, juce::File& exported,
                          const std::atomic<bool>* cancelled, const FreeSpaceQuery& freeSpace = {});

// Gets the exported file, or the failure; a cancelled export succeeds with no file.
using ExportCallback = Done<juce::File>;

} // namespace velto
