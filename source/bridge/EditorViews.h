#pragma once

#include "processor/PluginProcessor.h"
#include "services/UpdateChecker.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <utility>
#include <vector>

// The page's shapes of what the processor reports: the state object, the meters, a draft's waveform, the
// preview transport, the preset list, a preset's samples and the export storage. Plain functions of their
// inputs; message thread only.
namespace velto::views
{

juce::var state(const velto::EditorView& view, const velto::UpdateChecker::State& updates, int learningPad);
juce::var meters(const velto::MeterReading& levels, const VeltoPadsProcessor::PreviewState& preview);
// {"pads": [{"index", "revision", "peaks"}]} for the given pads' overviews.
juce::var padOverviews(const std::vector<std::pair<int, velto::PadOverview>>& pads);
juce::var waveform(const std::optional<VeltoPadsProcessor::Waveform>& waveform);
juce::var preview(const VeltoPadsProcessor::PreviewState& preview);
juce::var presets(const juce::Array<juce::File>& files, const juce::File& current);
// The listing, or the failure's message as a string.
juce::var presetSamples(const juce::Result& result, const VeltoPadsProcessor::PresetSamples& listing);
juce::var exportStorage(const VeltoPadsProcessor::ExportStorage& storage);
// {"pad", "otherPad", "note"}: MIDI learn for `pad` met `note`, which `otherPad` plays.
juce::var learnClash(int pad, int otherPad, int note);

} // namespace velto::views
