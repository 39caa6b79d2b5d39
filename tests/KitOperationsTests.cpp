/*
 * Drives a processor through the operations on a whole kit: loading and saving presets, starting a
 * new kit, passing host state, listing and exporting samples, and reporting analytics. Every test
 * gets its own temporary folder and fake cloud transport, so presets and exports are real files
 * while generations are simulated. A test makes a call, waits for the worker by flushing it or by
 * blocking on a future, and then compares the view, the parameters or the bytes on disk. Reading a
 * result of worker work before that wait would race with the worker.
 */
#include "FakeStability.h"
#include "TestKit.h"
#include "TestProcessor.h"
#include "TestWav.h"
#include "bridge/EditorBridge.h"
#include "bridge/EditorViews.h"
#include "processor/PluginProcessor.h"
#include "storage/KitCodec.h"
#include "storage/SampleExport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using velto::test::constantWav;
using velto::test::FakeStability;

namespace
{

using namespace std::chrono_literals;

using velto::test::eventually;

// Waits for a callback that the processor runs on its worker.
template <typename Value> struct Answer
{
    // A std::promise can't be copied, so callbacks capture a copy of this shared pointer, which
    // also keeps the promise alive for as long as a callback holds it.
    std::shared_ptr<std::promise<Value>> promise = std::make_shared<std::promise<Value>>();
    // Must stay below the promise: members are initialised in declaration order, and get_future
    // may be called once per promise.
    std::future<Value> future = promise->get_future();
    // Blocks until the callback has set a value. It works once per Answer, because
    // std::future::get gives up its shared state.
    Value get() { return future.get(); }
};

// Pads 1 and 3 have sound, and pad 6 has only a mute flag. Indexes here start at 0 while parameter
// ids start at 1, so pads[0] is checked through "pad1GainDb".
velto::Kit sampleKit()
{
    velto::Kit kit;
    kit.title = "Drums";
    kit.description = "A small kit.";
    kit.gainDb = -3.0f;
    velto::test::soundLayer(kit.pads[0]).wav = constantWav(0.5f, 4800);
    kit.pads[0].title = "Kick";
    kit.pads[0].gainDb = -12.0f;
    kit.pads[0].pan = 0.5f;
    velto::test::soundLayer(kit.pads[2]).wav = constantWav(0.25f, 9600, 44100, 2);
    velto::test::soundLayer(kit.pads[2]).trimStartFrame = 100;
    kit.pads[2].solo = true;
    kit.pads[5].mute = true;
    return kit;
}

class KitOperations : public ::testing::Test
{
protected:
    void SetUp() { processor = make(); }

    // Can be called again within a test: the second processor shares the folder and the fake
    // cloud, which is how a reopened session is imitated.
    std::unique_ptr<VeltoPadsProcessor> make()
    {
        auto p = std::make_unique<VeltoPadsProcessor>(fake.transport(), false, std::future<juce::String>(),
                                                      folder.dir, nullptr);
        p->setPollInterval(5.0);
        return p;
    }

    juce::File presetFile(const juce::String& name) const
    {
        return folder.dir.getChildFile("Presets").getChildFile(name + ".veltokit");
    }

    juce::File writePreset(const juce::String& name, const velto::Kit& kit) const
    {
        const auto file = presetFile(name);
        // Tests that later save to presetFile() depend on this folder, because savePreset refuses
        // a destination whose folder does not exist.
        file.getParentDirectory().createDirectory();
        // EXPECT and not ASSERT, since ASSERT needs a function that returns void. The file is
        // written without the processor, so its view and parameters stay untouched.
        EXPECT_TRUE(velto::saveKit(file, kit).wasOk());
        return file;
    }

    // Does not check for success, so failing loads can use it too; they read status() afterwards.
    void load(const juce::File& file)
    {
        processor->loadPreset(file);
        processor->flushWorker();
    }

    // The raw value is in the parameter's own unit, such as dB, and not the host's 0 to 1 range.
    float parameter(const juce::String& id) const { return *processor->parameters.getRawParameterValue(id); }

    void setParameter(const juce::String& id, float value)
    {
        auto* p = processor->parameters.getParameter(id);
        // The host-facing setter takes a value from 0 to 1, hence the conversion.
        p->setValueNotifyingHost(p->convertTo0to1(value));
    }

    juce::String status() const { return processor->view().status; }

    // Leaves a generation for pad 1 pending (accepted, its poll failed).
    void leavePendingGeneration()
    {
        // The connection has to be finished before a generation is requested, so the worker is
        // flushed here.
        processor->connect("good-key", false);
        processor->flushWorker();
        // Set before the request, so that the job is submitted but no poll can complete it.
        fake.pollStatus = 500;
        processor->beginPadEdit(1, "pending-draft");
        processor->generatePreview("pending-draft", "shaker", 2.0, velto::TrackType::SFX);
        ASSERT_TRUE(eventually([&] { return processor->view().canResume; })) << status();
        // Lets later polls succeed; the host state test needs this for the restored processor to
        // collect the job.
        fake.pollStatus = 0;
    }

    // Members are destroyed in reverse order, so the processor goes first, while its folder and
    // transport still exist.
    velto::test::TempFolder folder;
    FakeStability fake;
    std::unique_ptr<VeltoPadsProcessor> processor;
};

// A load moves the parameters itself, and those moves must not mark the kit as dirty.
TEST_F(KitOperations, LoadingAPresetMovesParametersAndCountsAsUnchanged)
{
    const auto file = writePreset("Drums", sampleKit());
    load(file);
    auto v = processor->view();
    EXPECT_EQ(v.status, "");
    EXPECT_EQ(v.kit.title, "Drums");
    EXPECT_EQ(v.presetFile, file);
    EXPECT_TRUE(v.populated[0] && v.populated[2] && !v.populated[1]);
    EXPECT_FLOAT_EQ(parameter("masterGainDb"), -3.0f);
    EXPECT_FLOAT_EQ(parameter("pad1GainDb"), -12.0f);
    EXPECT_FLOAT_EQ(parameter("pad1Pan"), 0.5f);
    EXPECT_EQ(parameter("pad3Solo"), 1.0f);
    EXPECT_EQ(parameter("pad6Mute"), 1.0f);
    EXPECT_FALSE(v.dirty);

    // Tiny differences are ignored: 0.00005 from the kit's pan of 0 is still unchanged, while
    // 0.002 is a change.
    setParameter("pad2Pan", 0.00005f);
    EXPECT_FALSE(processor->view().dirty);
    setParameter("pad2Pan", 0.002f);
    EXPECT_TRUE(processor->view().dirty);
    // Puts the pan back first, so that only the master gain, -3.1 against the kit's -3.0, can make
    // the next check dirty.
    setParameter("pad2Pan", 0.0f);
    setParameter("masterGainDb", -3.1f);
    EXPECT_TRUE(processor->view().dirty);

    // The kit plays: pad 1 on note 36 (soloed pad 3 silences it, so unsolo first).
    setParameter("pad3Solo", 0.0f);
    processor->prepareToPlay(48000.0, 256);
    juce::AudioBuffer<float> buffer(2, 256);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 36, (juce::uint8)127), 0);
    processor->processBlock(buffer, midi);
    EXPECT_GT(buffer.getMagnitude(1, 0, 256), 0.0f);
}

TEST_F(KitOperations, FailedLoadsChangeNothing)
{
    // A good kit comes first, so that there is a title, a file and a mix for a failed load to
    // damage.
    load(writePreset("Drums", sampleKit()));
    auto clash = sampleKit();
    // Two pads now share a note. saveKit still writes such a kit, so the refusal comes from
    // loading it.
    clash.pads[5].note = clash.pads[0].note;

    struct Case
    {
        juce::File file;
        juce::String message;
    };
    const auto empty = presetFile("Empty");
    empty.replaceWithText({});
    const Case cases[] = {
        {writePreset("Clash", clash), "Each pad must have a different MIDI note."},
        {empty, "Invalid preset file size."},
        {presetFile("Missing"), "Invalid preset file size."},
    };
    // The good kit is not reloaded between cases, so damage done by one failure would also show in
    // the next.
    for (const auto& c : cases)
    {
        load(c.file);
        EXPECT_EQ(status(), c.message);
        EXPECT_EQ(processor->view().kit.title, "Drums");
        EXPECT_EQ(processor->view().presetFile, presetFile("Drums"));
        EXPECT_FLOAT_EQ(parameter("pad1GainDb"), -12.0f);
    }
}

TEST_F(KitOperations, SavingWritesTheLiveMixAndNeverThePendingJob)
{
    load(writePreset("Drums", sampleKit()));
    leavePendingGeneration();
    // Moved after the load, so the saved file can hold these values only if the save reads the
    // live parameters.
    setParameter("pad1Pan", -0.25f);
    setParameter("masterGainDb", -1.0f);

    const auto file = presetFile("Saved");
    velto::test::WorkerHold hold(*processor); // holds the worker so that the first status can be seen
    processor->savePreset(file, "  Saved Kit  ", "notes");
    EXPECT_EQ(status(), "Saving kit...");
    hold.release();
    processor->flushWorker();
    EXPECT_EQ(status(), "Kit saved.");
    auto v = processor->view();
    EXPECT_EQ(v.kit.title, "Saved Kit");
    EXPECT_EQ(v.presetFile, file);
    EXPECT_EQ(v.presetSaveId, 1u);
    EXPECT_FALSE(v.dirty);
    EXPECT_TRUE(v.canResume); // the current kit keeps its pending job

    // Decodes the file directly, so the checks cover what was written and not what the processor
    // remembers.
    juce::MemoryBlock bytes;
    ASSERT_TRUE(file.loadFileAsData(bytes));
    velto::Kit saved;
    ASSERT_TRUE(velto::decodeKit(bytes.getData(), bytes.getSize(), saved, nullptr).wasOk());
    EXPECT_EQ(saved.title, "Saved Kit");
    EXPECT_EQ(saved.description, "notes");
    EXPECT_FLOAT_EQ(saved.gainDb, -1.0f);
    EXPECT_FLOAT_EQ(saved.pads[0].pan, -0.25f);
    EXPECT_FALSE(velto::test::firstPending(saved).exists());

    // Both ends of the title rule: blanks alone, which leave nothing once trimmed, and 201
    // characters, one over the limit.
    for (const auto& title : {juce::String("   "), juce::String::repeatedString("t", 201)})
    {
        processor->savePreset(presetFile("Other"), title, {});
        processor->flushWorker();
        EXPECT_EQ(status(), "Enter a preset title of at most 200 characters.");
    }
    EXPECT_FALSE(presetFile("Other").exists());

    processor->savePreset(folder.dir.getChildFile("no/such/folder/x.veltokit"), "X", {});
    processor->flushWorker();
    EXPECT_EQ(status(), "The preset destination folder does not exist.");
    // A failed save leaves the last good file as the current preset.
    EXPECT_EQ(processor->view().presetFile, file);
}

TEST_F(KitOperations, NewKitCancelsThePendingJobFirst)
{
    load(writePreset("Drums", sampleKit()));
    leavePendingGeneration();
    velto::test::WorkerHold hold(
        *processor); // holds the worker so that the cancel warning can be seen before the new kit
    processor->newKit();
    EXPECT_EQ(status(), "Result discarded. An accepted cloud generation may still be charged.");
    hold.release();
    processor->flushWorker();
    auto v = processor->view();
    EXPECT_EQ(v.status, "New kit created.");
    EXPECT_EQ(v.kit.title, "Untitled Kit");
    EXPECT_FALSE(v.canResume);
    EXPECT_EQ(v.presetFile, juce::File());
    // The loaded kit had -3 dB and -12 dB here, so these values show that the parameters moved to
    // the new kit's defaults.
    EXPECT_FLOAT_EQ(parameter("masterGainDb"), -6.0f);
    EXPECT_FLOAT_EQ(parameter("pad1GainDb"), 0.0f);
    EXPECT_EQ(v.draft.id, "");
}

TEST_F(KitOperations, HostStateRoundTripResumesThePendingGeneration)
{
    load(writePreset("Drums", sampleKit()));
    leavePendingGeneration();
    // Changed after the preset was loaded and never saved to it, so the restored value can come
    // only from the host state.
    setParameter("pad3Pan", 0.75f);
    juce::MemoryBlock state;
    processor->getStateInformation(state);

    auto restored = make();
    // Connected before the state arrives, so the restored job can be polled at once.
    restored->connect("good-key", false);
    restored->flushWorker();
    restored->setStateInformation(state.getData(), (int)state.getSize());
    // Read without flushing the worker: the kit and parameters must be in place when
    // setStateInformation returns.
    auto v = restored->view();
    EXPECT_EQ(v.kit.title, "Drums");
    EXPECT_EQ(v.presetFile, presetFile("Drums"));
    EXPECT_FLOAT_EQ(*restored->parameters.getRawParameterValue("pad3Pan"), 0.75f);
    EXPECT_FALSE(v.dirty);

    // The paid job is collected into a draft the processor opened for its pad; the editor adopts it.
    ASSERT_TRUE(eventually([&] { return restored->view().status == "Sample ready to preview."; }))
        << restored->view().status;
    // Still one submission across both processors: the job was resumed by polling and not ordered
    // a second time.
    EXPECT_EQ(fake.submissions, 1);
    v = restored->view();
    EXPECT_EQ(v.draft.index, 1);
    EXPECT_EQ(v.draft.revision, 1);
    const auto adoptedId = v.draft.id;
    // The editor brings its own draft id, yet must receive the candidate already collected, at the
    // same revision.
    restored->beginPadEdit(1, "editor-draft");
    EXPECT_TRUE(restored->view().draft.hasCandidate);
    EXPECT_EQ(restored->view().draft.revision, 1);
    EXPECT_NE(adoptedId, "editor-draft");

    // Bad states change nothing.
    restored->setStateInformation(state.getData(), 0);
    EXPECT_EQ(restored->view().status, "Invalid session state size.");
    const char garbage[] = "not a kit";
    // sizeof counts the closing null, so 10 bytes are passed: enough to get past the size check
    // and fail in decoding.
    restored->setStateInformation(garbage, (int)sizeof(garbage));
    EXPECT_EQ(restored->view().status, "The kit is malformed or exceeds the supported limits.");
    EXPECT_EQ(restored->view().kit.title, "Drums");
}

TEST_F(KitOperations, MasterVolumeSurvivesTheHostState)
{
    load(writePreset("Drums", sampleKit())); // the kit's own master volume is -3 dB
    // None of these equals the preset's -3 dB or a new kit's -6 dB, so a fallback to either would
    // be noticed.
    for (const float master : {-17.3f, -60.0f, 6.0f})
    {
        SCOPED_TRACE(master);
        setParameter("masterGainDb", master);
        juce::MemoryBlock state;
        processor->getStateInformation(state);

        auto restored = make();
        restored->setStateInformation(state.getData(), (int)state.getSize());
        // Compared with a tolerance, because the value goes through the 0 to 1 range and back.
        EXPECT_NEAR(*restored->parameters.getRawParameterValue("masterGainDb"), master, 1e-4);
        EXPECT_NEAR(restored->view().kit.gainDb, master, 1e-4);
        EXPECT_FALSE(restored->view().dirty);
    }
}

TEST_F(KitOperations, PresetSamplesAreListedAndExportedByContent)
{
    velto::Kit kit;
    kit.title = "One";
    velto::test::soundLayer(kit.pads[2]).wav = constantWav(0.5f, 24000, 48000, 2);
    // Trimming shortens the listed duration: (24000 - 4800) / 48000 = 0.4 seconds.
    velto::test::soundLayer(kit.pads[2]).trimStartFrame = 4800;
    kit.pads[2].prompt = "snap";
    const auto file = writePreset("One", kit);

    Answer<juce::var> listing;
    processor->readPresetSamples(file, [p = listing.promise](const juce::Result& r, const auto& l)
                                 { p->set_value(velto::views::presetSamples(r, l)); });
    const auto list = listing.get();
    ASSERT_EQ(list["samples"].size(), 1);
    const auto sample = list["samples"][0];
    EXPECT_EQ((int)sample["index"], 2);
    // The pad has no title, so the list names it by its number, index 2 plus 1.
    EXPECT_EQ(sample["title"].toString(), "Sample 3");
    EXPECT_EQ(sample["prompt"].toString(), "snap");
    EXPECT_DOUBLE_EQ((double)sample["duration"], 0.4);
    EXPECT_EQ((int)sample["channels"], 2);
    EXPECT_EQ(list["presetId"].toString(), file.getFullPathName());

    Answer<juce::var> missing;
    processor->readPresetSamples(presetFile("Nope"),
                                 [p = missing.promise](const juce::Result& r, const auto& l)
                                 { p->set_value(velto::views::presetSamples(r, l)); });
    // On failure the view is the message itself, a plain string in place of the object with
    // samples.
    EXPECT_EQ(missing.get().toString(), "The preset is missing, empty, or too large.");

    using Result = std::pair<juce::File, juce::String>;
    const auto exportPad = [&](int pad, const juce::String& id, bool cancelled = false)
    {
        // A new Answer for each call, since a promise can be fulfilled only once.
        Answer<Result> answer;
        processor->exportPresetSample(file, pad, id, std::make_shared<std::atomic<bool>>(cancelled),
                                      [p = answer.promise](const juce::Result& r, const juce::File& f) {
                                          p->set_value({f, r.getErrorMessage()});
                                      });
        return answer.get();
    };
    const auto exportId = sample["exportId"].toString();
    const auto exported = exportPad(2, exportId);
    EXPECT_TRUE(exported.second.isEmpty()) << exported.second;
    EXPECT_TRUE(exported.first.existsAsFile());
    EXPECT_EQ(exportPad(9, exportId).second, "Invalid sample.");
    // A cancelled export reports neither a file nor an error, which equals a default pair.
    EXPECT_EQ(exportPad(2, exportId, true), Result());

    // Length, rate, channels and trim stay the same and only the level differs, so the export id
    // has to depend on the audio itself.
    velto::test::soundLayer(kit.pads[2]).wav = constantWav(0.1f, 24000, 48000, 2); // replaced after listing
    writePreset("One", kit);
    EXPECT_EQ(exportPad(2, exportId).second,
              "This saved sample has changed. Refresh the samples and drag again.");
    EXPECT_EQ(exportPad(3, exportId).second,
              "This saved sample has changed. Refresh the samples and drag again.");
}

TEST_F(KitOperations, ExportStorageIsMeasuredAndCleared)
{
    const auto measure = [&]
    {
        Answer<juce::var> answer;
        processor->readExportStorage([p = answer.promise](const auto& s)
                                     { p->set_value(velto::views::exportStorage(s)); });
        const auto v = answer.get();
        // Casts to fixed types, so that the pair can be compared with the expected one.
        return std::make_pair((juce::int64)v["bytes"], (int)v["files"]);
    };
    // Nothing has been exported yet, and that must measure as zero and not as an error.
    EXPECT_EQ(measure(), std::make_pair((juce::int64)0, 0));

    const auto exports = folder.dir.getChildFile("Exports");
    exports.getChildFile("a/one.wav").create();
    exports.getChildFile("a/one.wav").replaceWithText("12345");
    exports.getChildFile("b/two.wav").create();
    exports.getChildFile("b/two.wav").replaceWithText("123");
    // The link points at two.wav and must not be counted: 5 + 3 = 8 bytes in 2 files.
    exports.getChildFile("b/two.wav").createSymbolicLink(exports.getChildFile("link.wav"), true);
    EXPECT_EQ(measure(), std::make_pair((juce::int64)8, 2));

    // The second round clears storage that is already empty, which must succeed as well.
    for (int round = 0; round < 2; ++round)
    {
        Answer<juce::String> cleared;
        processor->clearExports([p = cleared.promise](const juce::Result& r)
                                { p->set_value(r.getErrorMessage()); });
        EXPECT_EQ(cleared.get(), "");
        EXPECT_EQ(measure(), std::make_pair((juce::int64)0, 0));
    }
}

TEST_F(KitOperations, AnalyticsOnlyAfterTheEditorIsReady)
{
    std::vector<juce::String> bodies;
    std::mutex bodiesLock;
    std::atomic<int64_t> clock{1000};
    velto::Analytics::Options options;
    options.directory = folder.dir;
    options.apiKey = "project";
    // Without its own thread, analytics advances only when the test calls tick().
    options.startThread = false;
    options.now = [&] { return clock.load(); };
    options.send = [&](const juce::String& body, const std::function<bool()>&)
    {
        std::lock_guard<std::mutex> guard(bodiesLock);
        bodies.push_back(body);
        return 200;
    };
    auto analytics = std::make_shared<velto::Analytics>(options);
    // Replaces the fixture's processor, which was built without analytics.
    processor = std::make_unique<VeltoPadsProcessor>(fake.transport(), false, std::future<juce::String>(),
                                                     folder.dir, analytics);

    load(writePreset("Drums", sampleKit())); // before the editor: not recorded
    processor->editorReady();
    processor->savePreset(presetFile("Again"), "Again", {});
    // The save must be finished, and its event recorded, before the ticks that send it.
    processor->flushWorker();
    analytics->tick();
    // Moves the fake clock forward between ticks, so time passes without sleeping.
    clock += 20000;
    analytics->tick();

    std::lock_guard<std::mutex> guard(bodiesLock);
    juce::String all;
    for (const auto& body : bodies)
        all << body;
    EXPECT_TRUE(all.contains("\"velto_pads_editor_opened\""));
    EXPECT_TRUE(all.contains("\"velto_pads_kit_saved\""));
    // The load happened before editorReady(), so no event for it may appear.
    EXPECT_FALSE(all.contains("kit_loaded"));
    EXPECT_FALSE(all.contains("Drums")); // no kit contents
}

} // namespace
