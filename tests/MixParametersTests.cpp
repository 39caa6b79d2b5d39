/*
 * Moves the mix parameters to a kit whose values mostly fall between parameter steps, then checks
 * both sides of the result. A listener on the host collects the indices reported during the move.
 * The values read back are compared with the kit's own, rounded to each control's step, and a
 * snapshot written into a fresh kit must agree with them.
 */
#include "PartsHarness.h"
#include "processor/MixParameters.h"

#include <gtest/gtest.h>

#include <set>

namespace
{

// The parameter changes a host hears about.
struct HostListener : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float) override
    {
        changed.insert(index);
    }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    // A set counts an index once however often it is reported, so its size is the number of
    // distinct parameters.
    std::set<int> changed;
};

TEST(MixParameters, MovingToAKitMovesEveryParameterOntoItsStepsAndTellsTheHost)
{
    velto::test::ParameterHost host;
    HostListener listener;
    host.addListener(&listener);
    velto::MixParameters mix(host.parameters);

    velto::Kit kit;
    kit.gainDb = -12.34f;
    for (int pad = 0; pad < velto::numPads; ++pad)
    {
        auto& p = kit.pads[(size_t)pad];
        p.gainDb = velto::limits::minGainDb + 8.02f * (float)pad; // from the lowest volume up, off the steps
        p.pan = -1.0f + 0.28571f * (float)pad;
        // With the solo rule below, pads 0 to 3 give solo only, mute only, neither and both.
        p.mute = pad % 2 == 1;
        p.solo = pad % 3 == 0;
        // Pad 1 gets -17.877, which the check below rounds to -17.88.
        p.tune = -24.0 + 6.123 * pad;
        p.decayMs = pad == 0 ? 0.0 : 10.0 + 4000.4 * pad;
        p.filterCutoffHz = 20.0 + 2500.3 * pad;
        p.filterResonance = 0.1234 * pad;
    }
    mix.moveTo(kit);
    // The listener is declared after the host and so destroyed first; the host must not keep a
    // pointer to it.
    host.removeListener(&listener);

    EXPECT_EQ(listener.changed.size(), (size_t)(1 + velto::numPadControls * velto::numPads));
    // An unrounded -12.34 would miss by 0.04, far outside the tolerance.
    EXPECT_NEAR(mix.masterGainDb(), -12.3f, 1e-4);

    // What the parameters hold is what a snapshot writes back into a kit.
    velto::Kit snapshot;
    mix.snapshot(snapshot);
    const auto current = mix.current();
    for (size_t pad = 0; pad < (size_t)velto::numPads; ++pad)
    {
        SCOPED_TRACE(pad);
        const auto& p = kit.pads[pad];
        EXPECT_NEAR(current[pad].gainDb, std::round(p.gainDb * 10.0f) / 10.0f, 1e-4);
        EXPECT_NEAR(current[pad].pan, std::round(p.pan * 1000.0f) / 1000.0f, 1e-5);
        EXPECT_EQ(current[pad].mute, p.mute);
        EXPECT_EQ(current[pad].solo, p.solo);

        EXPECT_EQ(snapshot.pads[pad].gainDb, current[pad].gainDb);
        EXPECT_EQ(snapshot.pads[pad].pan, current[pad].pan);
        EXPECT_EQ(snapshot.pads[pad].mute, current[pad].mute);
        EXPECT_EQ(snapshot.pads[pad].solo, current[pad].solo);
        EXPECT_NEAR(current[pad].tune, std::round(p.tune * 100.0) / 100.0, 1e-4);
        EXPECT_NEAR(current[pad].decayMs, std::round(p.decayMs), 1e-3);
        EXPECT_NEAR(snapshot.pads[pad].tune, current[pad].tune, 1e-6);
        EXPECT_EQ(snapshot.pads[pad].decayMs, current[pad].decayMs);
        EXPECT_NEAR(current[pad].filterCutoffHz, std::round(p.filterCutoffHz), 1e-2);
        EXPECT_NEAR(current[pad].filterResonance, std::round(p.filterResonance * 1000.0) / 1000.0, 1e-6);
        // Narrowing to float drops any extra precision in the kit's field, so the match can be
        // exact.
        EXPECT_EQ((float)snapshot.pads[pad].filterCutoffHz, current[pad].filterCutoffHz);
        EXPECT_EQ((float)snapshot.pads[pad].filterResonance, current[pad].filterResonance);
    }
}

} // namespace
