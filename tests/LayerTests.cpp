// A hit plays one of its pad's layers: the first whose range holds its velocity, the next in turn, or one at
// random that is not the last one played; the nearest one when no range holds it. The layer's gain and tune
// come on top of the pad's, and every voice rule holds for the layer played.

#include "TestWav.h"
#include "audio/Engine.h"
#include "audio/LayerChoice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

using namespace velto;
using velto::test::constantWav;

namespace
{

constexpr double rate = 48000.0;
constexpr int padNote = 36;

struct Range
{
    int low, high;
};

// Layer k of pad 0 is a constant of level (k + 1) / 100, so the output names the layer that plays.
Kit layeredKit(const std::vector<Range>& ranges, LayerSelection selection)
{
    Kit kit;
    auto& pad = kit.pads[0];
    pad.monophonic = true; // each hit ends the one before, so a block holds one layer alone
    pad.velocity = 0.0;    // full level at every velocity
    pad.layerSelection = selection;
    for (size_t k = 0; k < ranges.size(); ++k)
    {
        auto layer = layerFromPad(pad, constantWav(0.01f * (float)(k + 1), 48000));
        layer.lowVelocity = ranges[k].low;
        layer.highVelocity = ranges[k].high;
        pad.layers.push_back(layer);
    }
    return kit;
}

class Player
{
public:
    explicit Player(const Kit& kit)
    {
        engine.prepare(rate, mix);
        juce::AudioBuffer<float> buffer(2, 1024);
        engine.render(buffer, {}, 0.0f, mix);
        const auto published = engine.publish(kit);
        EXPECT_TRUE(published.wasOk()) << published.getErrorMessage();
    }

    // The layer a hit of `velocity` plays (-1: silence).
    int hit(int velocity)
    {
        juce::MidiBuffer midi;
        midi.addEvent(juce::MidiMessage::noteOn(1, padNote, (juce::uint8)velocity), 0);
        juce::AudioBuffer<float> buffer(2, 64);
        engine.render(buffer, midi, 0.0f, mix);
        return (int)std::lround(buffer.getSample(0, 32) * 100.0f) - 1;
    }

    Engine engine;
    std::array<PadMix, numPads> mix{};
};

std::vector<int> play(const Kit& kit, const std::vector<int>& velocities)
{
    Player player(kit);
    std::vector<int> layers;
    for (auto velocity : velocities)
        layers.push_back(player.hit(velocity));
    return layers;
}

} // namespace

TEST(Layers, EachHitPlaysTheLayerItsVelocityAndTheSelectionChoose)
{
    using S = LayerSelection;
    struct Case
    {
        const char* what;
        std::vector<Range> ranges;
        S selection;
        std::vector<int> velocities;
        std::vector<int> layers;
    };
    const Case cases[] = {
        {"velocity splits and their edges",
         {{1, 40}, {41, 80}, {81, 127}},
         S::velocity,
         {1, 40, 41, 80, 81, 127, 64},
         {0, 0, 1, 1, 2, 2, 1}},
        {"overlapping ranges play the first listed",
         {{1, 127}, {30, 127}, {60, 90}},
         S::velocity,
         {10, 50, 70, 127},
         {0, 0, 0, 0}},
        {"a gap plays the nearest range, a tie the first",
         {{1, 40}, {100, 127}},
         S::velocity,
         {41, 69, 70, 71, 99},
         {0, 0, 0, 1, 1}},
        {"below and above every range", {{50, 60}, {70, 80}}, S::velocity, {1, 127}, {0, 1}},
        {"one layer answers every hit", {{60, 70}}, S::roundRobin, {1, 64, 127}, {0, 0, 0}},
        {"round robin in the listed order",
         {{1, 127}, {1, 127}, {1, 127}},
         S::roundRobin,
         {100, 20, 127, 64, 1, 90, 90},
         {0, 1, 2, 0, 1, 2, 0}},
        {"round robin among the layers of the velocity",
         {{1, 64}, {1, 64}, {65, 127}, {65, 127}},
         S::roundRobin,
         {30, 30, 30, 100, 100, 100},
         {0, 1, 0, 2, 3, 2}},
        {"round robin in a gap turns among the nearest",
         {{1, 10}, {1, 10}, {120, 127}},
         S::roundRobin,
         {30, 30, 30},
         {0, 1, 0}},
        {"random with one candidate plays it",
         {{1, 64}, {65, 127}},
         S::random,
         {10, 10, 10, 100},
         {0, 0, 0, 1}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(play(layeredKit(c.ranges, c.selection), c.velocities), c.layers) << c.what;
}

TEST(Layers, RandomNeverPlaysTheSameLayerTwiceInARowAndReachesEveryOne)
{
    for (int count : {2, 3, 5, 16})
    {
        const auto layers =
            play(layeredKit(std::vector<Range>((size_t)count, {1, 127}), LayerSelection::random),
                 std::vector<int>(400, 100));
        std::set<int> seen(layers.begin(), layers.end());
        EXPECT_EQ((int)seen.size(), count) << count << " layers";
        EXPECT_GE(*seen.begin(), 0);
        for (size_t i = 1; i < layers.size(); ++i)
            ASSERT_NE(layers[i], layers[i - 1]) << count << " layers, hit " << i;
    }
}

TEST(Layers, TheChoiceIsPerPad)
{
    auto kit = layeredKit({{1, 127}, {1, 127}}, LayerSelection::roundRobin);
    kit.pads[1] = kit.pads[0];
    kit.pads[1].note = padNote + 1;
    for (auto& layer : kit.pads[1].layers)
        layer.wav = constantWav(0.0f, 48000); // silent: only pad 1 is heard
    Player player(kit);
    const auto other = [&]
    {
        juce::MidiBuffer midi;
        midi.addEvent(juce::MidiMessage::noteOn(1, padNote + 1, (juce::uint8)100), 0);
        juce::AudioBuffer<float> buffer(2, 64);
        player.engine.render(buffer, midi, 0.0f, player.mix);
    };
    EXPECT_EQ(player.hit(100), 0);
    other();
    other();
    EXPECT_EQ(player.hit(100), 1) << "pad 2's hits do not move pad 1's turn";
    EXPECT_EQ(player.hit(100), 0);
}

// A layer's gain and tune add to the pad's: the same render as the pad's own settings, and the layer's gain
// scales it exactly.
TEST(Layers, GainAndTuneAddToThePads)
{
    std::vector<float> wave(24000);
    for (size_t i = 0; i < wave.size(); ++i)
        wave[i] = 0.5f * (float)std::sin(0.031 * (double)i) + 0.1f * (float)std::sin(0.0071 * (double)i);
    const auto sample = velto::test::wavBytes({wave}, 44100);

    const auto renderOf = [&](double padTune, double layerTune, double layerGainDb, bool reverse)
    {
        Kit kit;
        kit.pads[0].tune = padTune;
        kit.pads[0].reverse = reverse;
        kit.pads[0].layers = {layerFromPad(kit.pads[0], sample)};
        kit.pads[0].layers[0].tune = layerTune;
        kit.pads[0].layers[0].gainDb = layerGainDb;
        kit.pads[0].layers[0].trimEndFrame = 20000;
        Player player(kit);
        player.mix[0].tune = (float)padTune; // the host's tune parameter is the pad's
        juce::MidiBuffer midi;
        midi.addEvent(juce::MidiMessage::noteOn(1, padNote, (juce::uint8)90), 3);
        juce::AudioBuffer<float> buffer(2, 4096);
        player.engine.render(buffer, midi, 0.0f, player.mix);
        return buffer;
    };

    struct Case
    {
        double padTune, layerTune;
        bool reverse;
    };
    for (const auto& c :
         {Case{0, 7, false}, Case{5, -12, false}, Case{-3.5, 10.25, true}, Case{12, 12, false}})
    {
        const auto layered = renderOf(c.padTune, c.layerTune, 0.0, c.reverse);
        const auto plain = renderOf(c.padTune + c.layerTune, 0.0, 0.0, c.reverse);
        for (int i = 0; i < layered.getNumSamples(); ++i)
            ASSERT_EQ(layered.getSample(0, i), plain.getSample(0, i)) << c.padTune << " + " << c.layerTune;
        EXPECT_GT(layered.getMagnitude(0, 0, layered.getNumSamples()), 0.1f);
    }

    const auto full = renderOf(2.0, 3.0, 0.0, false);
    for (double gainDb : {-24.0, -6.0, 3.5, 12.0})
    {
        const auto scaled = renderOf(2.0, 3.0, gainDb, false);
        const auto factor = (float)std::pow(10.0, gainDb / 20.0);
        for (int i = 0; i < full.getNumSamples(); ++i)
            ASSERT_NEAR(scaled.getSample(0, i), full.getSample(0, i) * factor, 1e-6f) << gainDb << " dB";
    }
}

TEST(Layers, AVelocityIsItsNearestStepOf127)
{
    EXPECT_EQ(layerVelocity(0.0f), 1);
    EXPECT_EQ(layerVelocity(1.0f / 127.0f), 1);
    EXPECT_EQ(layerVelocity(64.0f / 127.0f), 64);
    EXPECT_EQ(layerVelocity(1.0f), 127);
    EXPECT_EQ(layerVelocity(std::numeric_limits<float>::quiet_NaN()), 1);
}

// Republishing a pad whose layers did not change keeps its sound; a changed range, gain or tune rebuilds it.
TEST(Layers, RepublishingRebuildsOnlyAPadWhoseLayersChanged)
{
    auto kit = layeredKit({{1, 64}, {65, 127}}, LayerSelection::velocity);
    Engine engine;
    ASSERT_TRUE(engine.publish(kit).wasOk());
    const auto* sound = engine.publishedSound(0);
    kit.pads[0].layerSelection = LayerSelection::roundRobin;
    kit.pads[0].title = "Renamed";
    ASSERT_TRUE(engine.publish(kit).wasOk());
    EXPECT_EQ(engine.publishedSound(0), sound);
    for (const auto& change :
         std::vector<std::function<void(Layer&)>>{
             [](Layer& l) { l.highVelocity = 100; }, [](Layer& l) { l.gainDb = -3.0; },
             [](Layer& l) { l.tune = 1.0; }, [](Layer& l) { l.trimStartFrame = 10; }})
    {
        change(kit.pads[0].layers[1]);
        ASSERT_TRUE(engine.publish(kit).wasOk());
        EXPECT_NE(engine.publishedSound(0), sound);
        sound = engine.publishedSound(0);
    }
    kit.pads[0].layers.emplace_back(); // no sample
    EXPECT_EQ(engine.publish(kit).getErrorMessage(), "A layer needs a sample.");
    EXPECT_EQ(engine.publishedSound(0), sound) << "a refused kit changes nothing";
}

// The pad's filter plays on its voices: its type and velocity amount from the kit, its cutoff and resonance
// from the host's parameters; off, the voice is as it was.
TEST(Layers, ThePadsFilterShapesItsVoices)
{
    std::vector<float> wave(24000);
    for (size_t i = 0; i < wave.size(); ++i)
        wave[i] = 0.5f * (float)std::sin(2.0 * 3.14159265358979 * 6000.0 * (double)i / rate);
    const auto sample = velto::test::wavBytes({wave}, (int)rate);

    const auto level =
        [&](FilterType type, float cutoffHz, float resonance, double velocityAmount, int velocity)
    {
        Kit kit;
        kit.pads[0].velocity = 0.0;
        kit.pads[0].filterType = type;
        kit.pads[0].filterVelocity = velocityAmount;
        kit.pads[0].layers = {layerFromPad(kit.pads[0], sample)};
        Player player(kit);
        player.mix[0].filterCutoffHz = cutoffHz;
        player.mix[0].filterResonance = resonance;
        juce::MidiBuffer midi;
        midi.addEvent(juce::MidiMessage::noteOn(1, padNote, (juce::uint8)velocity), 0);
        juce::AudioBuffer<float> buffer(2, 8192);
        player.engine.render(buffer, midi, 0.0f, player.mix);
        return buffer.getRMSLevel(0, 4096, 4096); // after the filter's glide
    };

    const auto plain = level(FilterType::off, 200.0f, 0.0f, 0.0, 127);
    EXPECT_NEAR(plain, 0.5f / std::sqrt(2.0f), 0.01f);
    EXPECT_LT(level(FilterType::lowPass, 200.0f, 0.0f, 0.0, 127), plain * 0.01f)
        << "five octaves above the cutoff";
    EXPECT_NEAR(level(FilterType::lowPass, 20000.0f, 0.0f, 0.0, 127), plain, plain * 0.02f);
    EXPECT_NEAR(level(FilterType::highPass, 200.0f, 0.0f, 0.0, 127), plain, plain * 0.02f);
    EXPECT_LT(level(FilterType::highPass, 20000.0f, 0.0f, 0.0, 127), plain * 0.2f);
    EXPECT_NEAR(level(FilterType::bandPass, 6000.0f, 0.0f, 0.0, 127), plain, plain * 0.05f);
    EXPECT_GT(level(FilterType::lowPass, 6000.0f, 1.0f, 0.0, 127), plain * 4.0f) << "the resonance peaks";
    // A soft hit lowers a low-pass cutoff by up to four octaves.
    EXPECT_LT(level(FilterType::lowPass, 12000.0f, 0.0f, 1.0, 1),
              level(FilterType::lowPass, 12000.0f, 0.0f, 1.0, 127) * 0.2f);
}
