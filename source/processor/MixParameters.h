#pragma once

#include "model/Kit.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

namespace velto
{

// The host parameters of the mix: the master volume and each pad's volume, pan, mute and solo, then (after
// those 33, so their IDs and order stay) each pad's tune and decay, then (after those 49) each pad's filter
// cutoff and resonance. Reading is
// lock- and allocation-free, for the audio thread too; moving them tells the host.
class MixParameters
{
public:
    using Mix = std::array<PadMix, numPads>;

    static juce::AudioProcessorValueTreeState::ParameterLayout layout();

    // `parameters` holds the layout above.
    explicit MixParameters(juce::AudioProcessorValueTreeState& parameters);

    float masterGainDb() const noexcept { return master->load(); }
    Mix current() const noexcept;
    // Writes the current mix (tune, decay and filter too) into the kit's pads, leaving everything else.
    void snapshot(Kit& kit) const;
    // Moves the master volume and the pads' mix to the kit's.
    void moveTo(const Kit& kit);
    // Moves one pad's filter cutoff and resonance.
    void moveFilter(int pad, double cutoffHz, double resonance);

private:
    juce::AudioProcessorValueTreeState& tree;
    std::atomic<float>* master = nullptr;
    // Per pad: GainDb, Pan, Mute, Solo, Tune, Decay, Cutoff, Resonance.
    std::array<std::array<std::atomic<float>*, numPadControls>, numPads> padValues{};
};

} // namespace velto
