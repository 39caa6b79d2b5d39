/*
 * Runs the engine, the processor and the pad filter on a thread of their own under an
 * AllocationGuard, and expects that thread to make no heap allocation and no free. makeKit and
 * scenarios supply sounds and blocks: the engine test uses every scenario field, the two processor
 * tests that call scenarios take just the MIDI. Buffers, kits and MIDI storage must exist before
 * the guard does, since anything created under it counts. Each thread copies the counts out while
 * its guard is alive, and they are read after the join. The last test shows that the guard counts
 * at all, without which the zeros would prove nothing.
 */
#include "AllocationHook.h"
#include "FakeStability.h"
#include "TestProcessor.h"
#include "TestWav.h"
#include "audio/Engine.h"
#include "audio/PadFilter.h"
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace velto;
using velto::test::AllocationGuard;
using velto::test::constantWav;

namespace
{

// Derives nearly every setting from the pad index and the variant, so publishing another variant
// changes what the same note plays while older voices may still sound. Variant 0 has one layer per
// pad and leaves the filter fields at their defaults.
Kit makeKit(float level, int variant)
{
    Kit kit;
    for (int i = 0; i < numPads; ++i)
    {
        auto& pad = kit.pads[(size_t)i];
        // Even pads get a mono sound at 48 kHz and odd pads a stereo one at 44.1 kHz, from 2000
        // frames for pad 0 to 2700 for pad 7, so one kit mixes rates, channel counts and lengths.
        pad.layers = {layerFromPad(pad, constantWav(level * (float)(i + 1) / 8.0f, 2000 + 100 * i,
                                                    i % 2 == 0 ? 48000 : 44100, 1 + i % 2))};
        pad.monophonic = (i + variant) % 3 == 0;
        // The modulo keeps the notes a rotation of 36 to 43, so every note in the scenarios finds
        // exactly one pad. With variant 2, pad 7 gets 36 + 9 % 8 = 37.
        pad.note = 36 + (i + variant) % numPads;
        // Each first layer has at least 2000 frames, so an end at 1500 always falls inside it.
        if (variant % 2 == 1)
            pad.layers.front().trimEndFrame = 1500; // trimmed: a faded tail
        // The sound's shape: attacks, reversed ranges, choke groups, velocity amounts and outputs.
        pad.attackMs = 2.0 * variant;
        pad.reverse = (i + variant) % 2 == 1;
        pad.chokeGroup = (i + variant) % 3;
        // Steps through 0, 0.25, 0.5, 0.75 and 1 for pads 0 to 4, then starts again at 0 for pad
        // 5.
        pad.velocity = 0.25 * (double)(i % 5);
        // The same test as for monophonic, so the monophonic pads are the ones with choke group 0
        // and a non-zero output. With variant 0 these are pads 0, 3 and 6, with outputs 1, 4 and
        // 7.
        pad.output = (i + variant) % 3 == 0 ? i + 1 : 0;
        // Layers: beyond the first kit, four per pad, split by velocity, with their own gain and tune, picked
        // by each selection in turn, with the pad's filter set.
        if (variant > 0)
        {
            for (int k = 1; k < 4; ++k)
            {
                auto layer =
                    layerFromPad(pad, constantWav(level / (float)(k + 1), 1800 + 50 * k, 48000, 1 + k % 2));
                // Layers 1 and 3 start at velocity 64 and layer 2 at 1, so a soft hit falls below
                // two of the three added layers.
                layer.lowVelocity = k % 2 == 0 ? 1 : 64;
                layer.gainDb = -3.0 * k;
                // Gives -1.5, 1.0 and 3.5 for the three added layers, so both directions of tuning
                // occur within one pad.
                layer.tune = 2.5 * k - 4.0;
                pad.layers.push_back(layer);
            }
            // The casts turn 0 to 2 and 0 to 3 into enumerators, so they rely on the enums'
            // numeric values. The two periods, 3 and 4, differ, so neighbouring pads pair
            // selections and filter types differently.
            pad.layerSelection = (LayerSelection)((i + variant) % 3);
            pad.filterType = (FilterType)((i + variant) % 4);
            // Runs from 200 Hz on pad 0 to 5100 Hz on pad 7.
            pad.filterCutoffHz = 200.0 + 700.0 * i;
            pad.filterResonance = 0.1 * i;
            pad.filterVelocity = 0.5;
        }
    }
    return kit;
}

// The inputs of one Engine::render call, with the triggers and the reset that precede it.
struct Scenario
{
    juce::MidiBuffer midi;
    std::array<PadMix, numPads> mix{};
    float masterDb = 0.0f;
    // Must not exceed the 8192 frames the engine test's buffers are made for: a longer block would
    // make setSize allocate on the guarded thread and fail the test.
    int frames = 512;
    // Calls to Engine::trigger before the block, going round the pads: 40 triggers hit each of the
    // eight pads five times.
    int triggers = 0;
    bool reset = false;
    bool mono = false;
    bool outputs = false; // all nine outputs, 18 channels
};

// The order matters to what is covered, because one engine renders the list in sequence: sounds
// started in one scenario can still be playing when the next changes the block size, the mix or
// the channel count.
std::vector<Scenario> scenarios()
{
    std::vector<Scenario> list;
    Scenario hits;
    // Uses all sixteen MIDI channels, velocities 1 to 118 and positions 0 to 468, so every event
    // lies within the 512-frame block.
    for (int i = 0; i < 40; ++i)
        hits.midi.addEvent(juce::MidiMessage::noteOn(1 + i % 16, 36 + i % 8, (juce::uint8)(1 + i * 3)),
                           i * 12);
    hits.midi.addEvent(juce::MidiMessage::noteOff(1, 36), 500);
    list.push_back(hits);

    Scenario stealing; // more hits than voices, editor triggers beyond the per-block cap
    stealing.triggers = 40;
    stealing.frames = 64;
    list.push_back(stealing);

    Scenario ramps;
    for (size_t i = 0; i < (size_t)numPads; ++i)
    {
        // Gains run from -30 to -23 dB and pans from -0.5 to 0.375, all away from the defaults the
        // previous block used, so the levels have to move during this block.
        ramps.mix[i].gainDb = -30.0f + (float)i;
        ramps.mix[i].pan = (float)i / 8.0f - 0.5f;
    }
    ramps.mix[2].solo = true;
    ramps.mix[3].mute = true;
    ramps.masterDb = -20.0f;
    list.push_back(ramps);

    Scenario allOff;
    // Controllers 123 and 120 are MIDI's "all notes off" and "all sound off", sent here on
    // different channels. The system exclusive message after them is neither a note nor a
    // controller and is longer than an ordinary three-byte event.
    allOff.midi.addEvent(juce::MidiMessage::controllerEvent(3, 123, 0), 100);
    allOff.midi.addEvent(juce::MidiMessage::controllerEvent(1, 120, 0), 200);
    const juce::uint8 sysex[] = {0xf0, 0x43, 0x10, 0x4c, 0x00, 0x00, 0x7e, 0x00, 0xf7};
    allOff.midi.addEvent(sysex, (int)sizeof(sysex), 300);
    list.push_back(allOff);

    Scenario reset;
    reset.reset = true;
    reset.triggers = 3;
    reset.masterDb = -60.0f;
    list.push_back(reset);

    Scenario large;
    large.frames = 8192;
    large.triggers = 2;
    // Position 5000 is inside this 8192-frame block, but past the end of the 4096-frame blocks the
    // processor tests play the same MIDI in.
    large.midi.addEvent(juce::MidiMessage::noteOn(1, 38, (juce::uint8)127), 5000);
    list.push_back(large);

    Scenario mono;
    mono.mono = true;
    mono.triggers = 1;
    list.push_back(mono);

    // Pitched up and down through the stretched and the plain kernel, decays, chokes and every output.
    Scenario shaped;
    for (size_t i = 0; i < (size_t)numPads; ++i)
    {
        // From -24 for pad 0 to 23.95 for pad 7, in steps that are not whole numbers.
        shaped.mix[i].tune = -24.0f + 6.85f * (float)i;
        // Even pads get 0, odd pads 15, 25, 35 and 45 ms.
        shaped.mix[i].decayMs = i % 2 == 0 ? 0.0f : 10.0f + 5.0f * (float)i;
    }
    // Each of the eight notes comes three times, 160 frames apart, so pads are hit again within
    // the block.
    for (int i = 0; i < 24; ++i)
        shaped.midi.addEvent(juce::MidiMessage::noteOn(1, 36 + i % 8, (juce::uint8)(1 + i * 5)), i * 20);
    shaped.triggers = 8;
    shaped.outputs = true;
    list.push_back(shaped);
    return list;
}

TEST(Realtime, EngineRenderNeverTouchesTheHeapWhileKitsArePublished)
{
    Engine engine;
    const auto list = scenarios();
    engine.prepare(48000.0, {});

    // All three kits are built here, since making one allocates. The first is published before the
    // thread starts, so even the first block has sounds to play.
    const Kit kits[] = {makeKit(0.5f, 0), makeKit(0.25f, 1), makeKit(0.1f, 2)};
    ASSERT_TRUE(engine.publish(kits[0]).wasOk());

    // Buffers are made before the audio thread is armed, as a host does; a few spare frames because
    // AudioBuffer::setSize rounds its channel table up and would otherwise reallocate on the first resize.
    juce::AudioBuffer<float> stereo(2, 8192 + 8), mono(1, 8192 + 8), wide(18, 8192 + 8);
    Engine::OutputMap outputs;
    outputs.mainChannels = 2;
    // Pad n goes to the channel pair starting at 2 + 2n, after the main pair: pad 0 to channels 2
    // and 3, pad 7 to 16 and 17, the last of the 18.
    for (int n = 0; n < numPads; ++n)
        outputs.padOutputs[(size_t)n] = n == 4 ? -1 : 2 + 2 * n; // "Pad 5" is off: its pads play on the main

    std::atomic<bool> running{true};
    std::atomic<int> renderedPasses{0};
    size_t allocations = 0, frees = 0;

    std::thread audio(
        [&]
        {
            AllocationGuard guard;
            // Goes on until the main thread is done, and for at least three full passes even if
            // the main thread finishes first.
            while (running.load() || renderedPasses.load() < 3)
            {
                for (const auto& scenario : list)
                {
                    if (scenario.reset)
                        engine.requestReset();
                    for (int t = 0; t < scenario.triggers; ++t)
                        engine.trigger(t % numPads);
                    auto& buffer = scenario.mono ? mono : scenario.outputs ? wide : stereo;
                    // The last argument keeps the existing memory, so sizes can go up and down
                    // between 64 and 8192 without reallocating. The old contents are not cleared.
                    buffer.setSize(buffer.getNumChannels(), scenario.frames, false, false, true);
                    engine.render(buffer, scenario.midi, scenario.masterDb, scenario.mix,
                                  scenario.outputs ? outputs : Engine::OutputMap());
                }
                renderedPasses.fetch_add(1);
            }
            // Plain variables are enough: the main thread reads them only after join, which orders
            // the writes before the reads.
            allocations = guard.allocations();
            frees = guard.frees();
        });

    std::shared_ptr<const PreviewAudio> previews[2];
    ASSERT_TRUE(PreviewPlayer::decode(constantWav(0.3f, 30000, 44100, 2), previews[0]).wasOk());
    ASSERT_TRUE(PreviewPlayer::decode(constantWav(0.2f, 20000), previews[1]).wasOk());

    // Meanwhile the worker side swaps banks, plays, pauses, seeks and stops previews, and retires old ones.
    for (int round = 0; round < 30; ++round)
    {
        ASSERT_TRUE(engine.publish(kits[round % 3]).wasOk());
        // The audio, the kit, the fourth argument's zero and the flag repeat with periods of 2, 3,
        // 4 and 3 rounds, so their combinations keep changing.
        engine.preview().request(previews[round % 2], round * 10, round % 4 == 0 ? 0 : 15000, round * 50.0,
                                 round % 3 != 0, round);
        // Rounds 4, 9 and so on up to 29 stop right after the request with no wait, so the audio
        // thread may meet both at once.
        if (round % 5 == 4)
            engine.preview().stop();
        // Runs on the publishing thread, which is not guarded, so whatever it frees does not count
        // against the audio thread.
        engine.collectRetired();
        std::this_thread::sleep_for(std::chrono::milliseconds(2)); // lets the audio thread render each state
    }
    // Has to come before the join, or the audio loop would never end.
    running = false;
    audio.join();
    engine.collectRetired();

    EXPECT_GE(renderedPasses.load(), 3);
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(frees, 0u);
}

TEST(Realtime, ProcessBlockNeverTouchesTheHeap)
{
    velto::test::TempFolder folder;
    auto owned = velto::test::makeProcessor(folder.dir, velto::test::offlineTransport());
    auto& processor = *owned;
    processor.prepareToPlay(48000.0, 4096);
    // Engine publishing belongs to the processor's worker thread.
    juce::Result published = juce::Result::fail("not run");
    // The result starts as a failure, so the assertion below also catches a task that never ran.
    // flushWorker must return before the result is read, as the task writes it by reference on
    // another thread.
    processor.enqueue([&] { published = processor.engine.publish(makeKit(0.5f, 0)); });
    processor.flushWorker();
    ASSERT_TRUE(published.wasOk());

    juce::AudioBuffer<float> buffer(2, 4096);
    juce::MidiBuffer midi;
    // Reserves storage up front; clear keeps it, so refilling the buffer on the guarded thread
    // needs no allocation.
    midi.ensureSize(4096);
    std::vector<juce::MidiBuffer> blocks;
    for (const auto& scenario : scenarios())
        blocks.push_back(scenario.midi);

    size_t allocations = 0, frees = 0;
    std::thread audio(
        [&]
        {
            AllocationGuard guard;
            for (int pass = 0; pass < 4; ++pass)
            {
                for (auto& events : blocks)
                {
                    // processBlock takes the buffer by reference and may change it, so each call
                    // starts from a fresh copy of the events.
                    midi.clear();
                    midi.addEvents(events, 0, -1, 0); // fits in the reserved space
                    processor.processBlock(buffer, midi);
                }
                // Released under the guard too, and the next pass plays on without another
                // prepareToPlay.
                processor.releaseResources();
            }
            allocations = guard.allocations();
            frees = guard.frees();
        });
    audio.join();
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(frees, 0u);
}

TEST(Realtime, ProcessBlockWithEveryOutputAndTheHostsTuneAndDecayNeverTouchesTheHeap)
{
    velto::test::TempFolder folder;
    auto owned = velto::test::makeProcessor(folder.dir, velto::test::offlineTransport());
    auto& processor = *owned;
    auto layout = processor.getBusesLayout();
    // Starts at 1 to leave the main bus as it is. With bus 3 disabled, eight of the nine stereo
    // buses remain, hence the 16 channels checked below.
    for (int bus = 1; bus < layout.outputBuses.size(); ++bus)
        layout.outputBuses.getReference(bus) =
            bus == 3 ? juce::AudioChannelSet::disabled() : juce::AudioChannelSet::stereo();
    ASSERT_TRUE(processor.setBusesLayout(layout));
    ASSERT_EQ(processor.getTotalNumOutputChannels(), 16);
    for (int pad = 0; pad < numPads; ++pad)
    {
        auto* tune = processor.parameters.getParameter(padParameterId(pad, PadControl::tune));
        // The parameter takes values from 0 to 1, so the tune has to be converted first.
        tune->setValueNotifyingHost(tune->convertTo0to1(-24.0f + 7.0f * (float)pad));
        auto* decay = processor.parameters.getParameter(padParameterId(pad, PadControl::decay));
        decay->setValueNotifyingHost(decay->convertTo0to1(pad % 2 == 0 ? 0.0f : 20.0f * (float)pad));
    }
    processor.prepareToPlay(48000.0, 4096);
    juce::Result published = juce::Result::fail("not run");
    processor.enqueue([&] { published = processor.engine.publish(makeKit(0.5f, 1)); });
    processor.flushWorker();
    ASSERT_TRUE(published.wasOk());

    juce::AudioBuffer<float> buffer(16, 4096);
    juce::MidiBuffer midi;
    midi.ensureSize(4096);
    std::vector<juce::MidiBuffer> blocks;
    for (const auto& scenario : scenarios())
        blocks.push_back(scenario.midi);

    size_t allocations = 0, frees = 0;
    std::thread audio(
        [&]
        {
            AllocationGuard guard;
            for (int pass = 0; pass < 4; ++pass)
                for (auto& events : blocks)
                {
                    midi.clear();
                    midi.addEvents(events, 0, -1, 0);
                    processor.processBlock(buffer, midi);
                }
            allocations = guard.allocations();
            frees = guard.frees();
        });
    audio.join();
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(frees, 0u);
}

TEST(Realtime, ProcessBlockStaysOffTheHeapThroughGenerationPreviewAndSaves)
{
    velto::test::TempFolder folder;
    // Declared before the processor, so that the fake and the folder are destroyed after it.
    velto::test::FakeStability fake;
    auto processor = std::make_unique<VeltoPadsProcessor>(fake.transport(), false,
                                                          std::future<juce::String>(), folder.dir, nullptr);
    processor->setPollInterval(5.0);
    processor->prepareToPlay(48000.0, 256);

    juce::AudioBuffer<float> buffer(2, 256);
    juce::MidiBuffer midi;
    midi.ensureSize(1024);
    std::atomic<bool> running{true};
    size_t allocations = 0, frees = 0;
    std::thread audio(
        [&]
        {
            AllocationGuard guard;
            int block = 0;
            while (running)
            {
                midi.clear();
                if (++block % 8 == 0)
                    midi.addEvent(juce::MidiMessage::noteOn(1, 36 + block % 8, (juce::uint8)100), 17);
                processor->processBlock(buffer, midi);
                std::this_thread::sleep_for(std::chrono::microseconds(500)); // a host's pace between blocks
            }
            allocations = guard.allocations();
            frees = guard.frees();
        });

    processor->connect("good-key", false);
    for (int pad = 0; pad < 3; ++pad)
    {
        const auto draft = "draft-" + juce::String(pad);
        processor->beginPadEdit(pad, draft);
        processor->generatePreview(draft, "hit", 1.0, velto::TrackType::SFX);
        // The preview calls below name revision 1, so the draft must have reached it first. Each
        // pad uses a draft of its own, so the count starts afresh.
        ASSERT_TRUE(velto::test::eventually([&] { return processor->view().draft.revision == 1; }));
        processor->preview(draft, true, 1, velto::PreviewAction::play, 0, 0, -1.0);
        processor->preview(draft, true, 1, velto::PreviewAction::seek, 100, 2000, 500.0);
        processor->preview(draft, true, 1, velto::PreviewAction::stop, 0, 0, 0.0);
        velto::Pad request;
        request.note = 36 + pad;
        processor->savePadDraft(draft, velto::SaveSection::generate, request);
        // Lets the save finish, so the status read next is its outcome.
        processor->flushWorker();
        ASSERT_EQ(processor->view().status, "Pad saved.");
    }
    processor->newKit();
    processor->flushWorker();
    running = false;
    audio.join();

    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(frees, 0u);
}

// A pad's filter as a voice uses it: set and reset at each hit, targets moved while it plays (glides started
// and restarted, turned on and off), stereo and mono, in blocks from one frame to 4096.
TEST(Realtime, PadFilterNeverTouchesTheHeap)
{
    PadFilter stereo, mono;
    stereo.prepare(44100.0);
    mono.prepare(192000.0);
    std::vector<float> left(4096, 0.25f), right(4096, -0.25f);
    const int blocks[] = {1, 7, 64, 512, 4096};
    const FilterMode modes[] = {FilterMode::off, FilterMode::lowPass, FilterMode::highPass,
                                FilterMode::bandPass};

    size_t allocations = 0, frees = 0;
    std::thread audio(
        [&]
        {
            AllocationGuard guard;
            for (int hit = 0; hit < 64; ++hit)
            {
                // Cutoffs rise from 20 Hz at hit 0 to 20180 Hz at hit 63. The other values cycle
                // with periods 4, 5 and 3, so the combinations vary from hit to hit.
                const FilterShape shape{modes[hit % 4], 20.0f * (float)(1 + hit * 16),
                                        (float)(hit % 5) / 4.0f, (float)(hit % 3) / 2.0f};
                for (auto* filter : {&stereo, &mono})
                {
                    filter->setTarget(shape, (float)(1 + hit) / 64.0f);
                    filter->reset();
                }
                for (int step = 0; step < 5; ++step)
                {
                    // Every hit goes through all five block sizes, starting from a different one
                    // each time.
                    const int frames = blocks[(hit + step) % 5];
                    auto moved = shape;
                    moved.cutoffHz *= 1.5f;
                    // Steps 0 and 1 keep the hit's mode, 2 and 3 take the next one and 4 the one
                    // after: hit 0 goes from off to low-pass to high-pass.
                    moved.mode = modes[(hit + step / 2) % 4];
                    stereo.setTarget(moved, 1.0f);
                    mono.setTarget(moved, 0.5f);
                    std::fill(left.begin(), left.end(),
                              0.25f); // fresh input: nothing rings up pass after pass
                    std::fill(right.begin(), right.end(), -0.25f);
                    stereo.process(left.data(), right.data(), frames);
                    // A null right channel makes this the mono case. The left channel already
                    // holds the stereo filter's output, as both work in place.
                    mono.process(left.data(), nullptr, frames);
                }
            }
            allocations = guard.allocations();
            frees = guard.frees();
        });
    audio.join();
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(frees, 0u);
}

TEST(Realtime, TheHookSeesAllocations)
{
    size_t seen = 0;
    std::thread(
        [&]
        {
            AllocationGuard guard;
            auto* p = new std::vector<int>(100);
            delete p;
            seen = guard.allocations() + guard.frees();
        })
        .join();
    // The vector object and its storage make two allocations and two frees. The bound is a
    // minimum, so extra bookkeeping by a library does not break the test.
    EXPECT_GE(seen, 4u);
}

} // namespace
