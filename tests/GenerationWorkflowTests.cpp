#include "FakeStability.h"
#include "TestKit.h"
#include "TestProcessor.h"
#include "TestWav.h"
#include "bridge/EditorBridge.h"
#include "bridge/EditorViews.h"
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <thread>

using velto::test::FakeStability;

namespace
{

using velto::test::eventually;

// Members are destroyed in reverse order, so the processor goes first, while the fake transport
// and the folder it was built with still exist. Keep it declared last.
class Workflow : public ::testing::Test
{
protected:
    void SetUp() override { create({}); }
    // A failed expectation must never leave a thread stuck in a request that the processor waits for.
    void TearDown() override { fake.openGate(); }

    // Replaces the processor, so a test can call it again to start over with a stored key. The new
    // processor is built before the assignment destroys the old one, so for a moment both use the
    // same folder and fake. SetUp passes a future without shared state, which stands for having no
    // stored key to wait for.
    void create(std::future<juce::String> storedKey)
    {
        processor = std::make_unique<VeltoPadsProcessor>(fake.transport(), false, std::move(storedKey),
                                                         folder.dir, nullptr);
        // Short, so that tests with several polls finish quickly.
        processor->setPollInterval(5.0);
    }

    // Each call takes a new snapshot. Where several fields must belong to the same moment, the
    // tests keep one snapshot in a local variable.
    VeltoPadsProcessor::View view() const { return processor->view(); }
    juce::String status() const { return view().status; }

    bool statusBecomes(const juce::String& text)
    {
        return eventually([&] { return status() == text; });
    }

    // The flush is needed because the key is checked on the worker. A failed ASSERT in this helper
    // returns only from the helper, so the calling test still runs on.
    void connect()
    {
        processor->connect("good-key", false);
        processor->flushWorker();
        ASSERT_TRUE(view().connected) << status();
    }

    // Opens pad `pad` in a draft and generates until the candidate is ready.
    void generate(int pad, const juce::String& draftId)
    {
        processor->beginPadEdit(pad, draftId);
        processor->generatePreview(draftId, "dusty kick", 2.0, velto::TrackType::Instrument);
        ASSERT_TRUE(statusBecomes("Sample ready to preview.")) << status();
    }

    // Fields other than title and note keep the defaults of velto::Pad, so a test sets a trim
    // itself when it needs one.
    velto::Pad padRequest(const juce::String& title, int note)
    {
        velto::Pad pad;
        pad.title = title;
        pad.note = note;
        return pad;
    }

    velto::test::TempFolder folder;
    FakeStability fake;
    std::unique_ptr<VeltoPadsProcessor> processor;
};

TEST_F(Workflow, ConnectTrimsTheKeyAndARefusedKeyKeepsTheOldOne)
{
    processor->connect("  good-key \n", false);
    processor->flushWorker();
    EXPECT_EQ(status(), "Connected for this session.");
    EXPECT_TRUE(view().connected);
    ASSERT_TRUE(eventually([&] { return view().credits.has_value(); }));
    EXPECT_EQ(*view().credits, 12.5);

    processor->connect("revoked-key", false);
    processor->flushWorker();
    EXPECT_EQ(status(), "The Stability API key is invalid or has been revoked.");
    EXPECT_TRUE(view().connected);
    // The status tells only that the new key was refused. A further balance request makes the fake
    // record which key the processor still uses.
    processor->refreshCredits(true);
    ASSERT_TRUE(eventually([&] { return view().credits.has_value(); }));
    EXPECT_EQ(fake.lastKey, "good-key");

    processor->connect("not a key", false);
    processor->flushWorker();
    EXPECT_EQ(status(), "Enter a valid Stability API key.");

    velto::test::WorkerHold hold(*processor); // holds the worker so that the first status can be seen
    processor->disconnect();
    EXPECT_EQ(status(), "Disconnecting...");
    hold.release();
    processor->flushWorker();
    EXPECT_EQ(status(), "Disconnected.");
    EXPECT_FALSE(view().connected);
    EXPECT_FALSE(view().credits.has_value());
}

TEST_F(Workflow, StaleCreditAnswersAreDropped)
{
    connect();
    ASSERT_TRUE(eventually([&] { return view().credits.has_value(); }));

    // An answer that arrives after a disconnect.
    fake.closeGate();
    processor->refreshCredits(true);
    ASSERT_TRUE(eventually([&] { return view().creditsLoading; }));
    ASSERT_TRUE(eventually([&] { return fake.waitingAtGate == 1; })); // the balance request is under way
    // Read while the request is held at the gate, so that answered + 1 below can only be reached
    // by the late answer.
    const int answered = fake.answered;
    processor->disconnect();
    // The disconnect must be complete before the gate opens, or the answer could arrive while the
    // connection still stands.
    processor->flushWorker();
    fake.openGate();
    ASSERT_TRUE(eventually([&] { return fake.answered == answered + 1; }));
    EXPECT_FALSE(view().credits.has_value());
    EXPECT_FALSE(view().creditsLoading);

    // An answer to an older request, overtaken by a newer one.
    connect();
    ASSERT_TRUE(eventually([&] { return view().credits.has_value(); }));
    {
        // Requests reach the fake from other threads, so its settings are changed under its lock
        // here.
        std::lock_guard<std::mutex> guard(fake.lock);
        // Makes each balance served differ from the one before, so that the displayed number shows
        // which answer was kept.
        fake.creditsCountUp = true;
    }
    const int before = fake.balanceRequests;
    fake.closeGate();
    processor->refreshCredits(true);
    processor->flushWorker();
    processor->refreshCredits(true);
    processor->flushWorker();
    fake.openGate();
    // One further request is enough here. The wait does not insist on two, since the count that
    // matters is read from the fake afterwards.
    ASSERT_TRUE(eventually([&] { return fake.balanceRequests >= before + 1 && !view().creditsLoading; }));
    ASSERT_TRUE(eventually([&] { return fake.answered == fake.received; })); // no answer still on its way
    // Only the newest request's answer counts: the balance shown is the last one served.
    EXPECT_EQ(*view().credits, 12.5 + fake.balanceRequests);
}

TEST_F(Workflow, AStoredKeyArrivingLateNeverOverridesTheUsersChoice)
{
    std::promise<juce::String> late;
    // The stored key is still pending while the user connects, and the promise delivers it only
    // afterwards.
    create(late.get_future());
    connect();
    late.set_value("other-key");
    processor->flushWorker();
    processor->flushWorker();
    processor->refreshCredits(true);
    ASSERT_TRUE(eventually([&] { return view().credits.has_value(); }));
    EXPECT_EQ(fake.lastKey, "good-key");

    // Without a choice by the user, the stored key is adopted.
    std::promise<juce::String> stored;
    create(stored.get_future());
    stored.set_value("good-key");
    ASSERT_TRUE(eventually([&] { return view().connected; }));
}

TEST_F(Workflow, GenerateCollectSaveAndPlay)
{
    connect();
    fake.pollsBeforeReady = 3;
    generate(2, "draft-1");
    EXPECT_EQ(fake.submissions, 1);
    EXPECT_EQ(fake.polls, 4);

    auto v = view();
    EXPECT_TRUE(v.draft.hasCandidate);
    EXPECT_EQ(v.draft.revision, 1);
    EXPECT_FALSE(v.busy);
    EXPECT_FALSE(v.canResume);
    EXPECT_EQ(v.generationPad, -1);

    const auto shape = velto::views::waveform(processor->waveform("draft-1", true));
    ASSERT_TRUE(shape.isObject());
    EXPECT_EQ((int)shape["totalFrames"], 4800);
    EXPECT_TRUE(
        velto::views::waveform(processor->waveform("draft-1", false)).isVoid()); // the pad had no sample
    EXPECT_TRUE(velto::views::waveform(processor->waveform("other", true)).isVoid());

    processor->savePadDraft("draft-1", velto::SaveSection::generate, padRequest({}, 38));
    processor->flushWorker();
    v = view();
    EXPECT_EQ(v.status, "Pad saved.");
    EXPECT_TRUE(v.populated[2]);
    EXPECT_EQ(v.kit.pads[2].title, "Dusty kick"); // proposed from the prompt
    EXPECT_EQ(v.kit.pads[2].prompt, "dusty kick");
    EXPECT_TRUE(v.draft.saved);
    EXPECT_TRUE(v.dirty);

    // The saved pad plays on its note.
    processor->prepareToPlay(48000.0, 512);
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 38, (juce::uint8)127), 0);
    processor->processBlock(buffer, midi);
    EXPECT_GT(buffer.getMagnitude(0, 0, 512), 0.1f);

    // A committed draft refuses further saves and generations until a new edit begins.
    processor->savePadDraft("draft-1", velto::SaveSection::clear, padRequest({}, 38));
    processor->generatePreview("draft-1", "again", 2.0, velto::TrackType::SFX);
    processor->flushWorker();
    EXPECT_EQ(status(), "Pad saved.");
    EXPECT_EQ(fake.submissions, 1);
}

TEST_F(Workflow, AFailedPollLeavesAResumableJobThatResumeCollectsWithoutPayingAgain)
{
    connect();
    // Only the polls fail. The submission itself is accepted, so there is a job worth resuming.
    fake.pollStatus = 500;
    processor->beginPadEdit(0, "draft-a");
    processor->generatePreview("draft-a", "rain on tin", 3.0, velto::TrackType::SFX);
    ASSERT_TRUE(statusBecomes("Could not reach Stability. Check your connection and try again. Use Resume to "
                              "retrieve this job without generating again."))
        << status();
    auto v = view();
    EXPECT_TRUE(v.canResume);
    EXPECT_FALSE(v.busy);
    EXPECT_EQ(v.generationPad, 0);
    EXPECT_EQ(v.draft.trackType, velto::TrackType::SFX);

    // Refused on the calling thread, which is why the status can be read without a flush. Starting
    // over here would give up a job that was already accepted.
    processor->generatePreview("draft-a", "another", 2.0, velto::TrackType::SFX);
    EXPECT_EQ(status(), "Resume or cancel the pending generation first.");

    // Zero switches the forced failure off, so the next poll is answered normally.
    fake.pollStatus = 0;
    processor->resumeGeneration();
    ASSERT_TRUE(statusBecomes("Sample ready to preview.")) << status();
    // Still the first submission: resuming polled the accepted job and did not send a new one.
    EXPECT_EQ(fake.submissions, 1);
    EXPECT_FALSE(view().canResume);
}

TEST_F(Workflow, CancellingDuringSubmissionDropsTheAcceptedId)
{
    connect();
    ASSERT_TRUE(eventually([&] { return view().credits.has_value(); })); // no other request in flight
    processor->beginPadEdit(1, "draft-c");
    fake.closeGate();
    processor->generatePreview("draft-c", "glass", 2.0, velto::TrackType::Music);
    // The fake counts a submission only after it passes the gate, so the count is still 0 while
    // the processor is already busy.
    ASSERT_TRUE(eventually([&] { return fake.submissions == 0 && view().busy; }));
    ASSERT_TRUE(eventually([&] { return fake.waitingAtGate == 1; })); // the worker is inside the submission

    // A second start while submitting does nothing.
    processor->generatePreview("draft-c", "glass", 2.0, velto::TrackType::Music);

    // Must take effect at once although the worker is stuck in the request, so status and busy are
    // checked without a flush.
    processor->cancelGeneration();
    const juce::String warning = "Result discarded. An accepted cloud generation may still be charged.";
    EXPECT_EQ(status(), warning);
    EXPECT_FALSE(view().busy);

    fake.openGate();
    processor->flushWorker(); // the submission's job, which settles everything checked below, has ended
    auto v = view();
    EXPECT_EQ(fake.submissions, 1);
    // The submission was accepted after the cancel. Its id must neither replace the warning nor
    // make the job resumable.
    EXPECT_EQ(v.status, warning);
    EXPECT_FALSE(v.canResume);
    EXPECT_FALSE(v.busy);
}

TEST_F(Workflow, PadChecksAndEdits)
{
    connect();
    generate(3, "draft-e");
    processor->savePadDraft("draft-e", velto::SaveSection::newSample,
                            [&]
                            {
                                auto pad = padRequest("Kick", 60);
                                velto::test::soundLayer(pad).trimStartFrame = 100;
                                velto::test::soundLayer(pad).trimEndFrame = 4000;
                                return pad;
                            }());
    processor->flushWorker();
    ASSERT_EQ(status(), "Pad saved.");

    auto settings = padRequest("Renamed", 41); // pad 6 (index 5) plays note 41
    velto::test::soundLayer(settings).trimStartFrame = 7;
    processor->editPad(3, settings);
    processor->flushWorker();
    EXPECT_EQ(status(), "That MIDI note is assigned to pad 6.");

    settings.note = 72;
    processor->editPad(3, settings);
    processor->flushWorker();
    EXPECT_EQ(status(), "Pad settings saved.");
    auto v = view();
    EXPECT_EQ(v.kit.pads[3].title, "Renamed");
    EXPECT_EQ(v.kit.pads[3].note, 72);
    EXPECT_EQ(v.kit.pads[3].sound().trimStartFrame, 100); // sample and trim stay
    EXPECT_EQ(v.kit.pads[3].sound().trimEndFrame, 4000);
    EXPECT_TRUE(v.populated[3]);

    processor->editPad(9, settings);
    processor->flushWorker();
    EXPECT_EQ(status(), "Invalid pad.");
}

// The save rules themselves are a table of their own (SaveRules); here a save runs its course on the worker:
// each outcome reaches the status line and the kit, and a refused save leaves the draft free to save again.
TEST_F(Workflow, SaveSections)
{
    connect();
    generate(3, "d1");
    processor->savePadDraft("d1", velto::SaveSection::generate, padRequest({}, 0));
    processor->flushWorker();
    ASSERT_EQ(status(), "Pad saved.");

    processor->beginPadEdit(3, "d2");
    processor->savePadDraft("d2", velto::SaveSection::configure, padRequest("x", 36));
    processor->flushWorker();
    EXPECT_EQ(status(), "That MIDI note is assigned to pad 1.");
    EXPECT_EQ(view().statusType, velto::StatusKind::error);
    EXPECT_FALSE(view().draft.saving);
    EXPECT_EQ(view().kit.pads[3].title, "Dusty kick");

    processor->savePadDraft("d2", velto::SaveSection::configure, padRequest("   ", 39));
    processor->flushWorker();
    EXPECT_EQ(status(), "Pad saved.");
    EXPECT_TRUE(view().draft.saved);
    EXPECT_EQ(view().kit.pads[3].title, "Dusty kick");
    EXPECT_TRUE(view().dirty);

    processor->beginPadEdit(3, "d3");
    processor->savePadDraft("d3", velto::SaveSection::clear, padRequest({}, 0));
    processor->flushWorker();
    EXPECT_EQ(status(), "Pad cleared.");
    const auto v = view();
    EXPECT_FALSE(v.populated[3]);
    EXPECT_EQ(v.kit.pads[3].note, 39);
    EXPECT_TRUE(v.kit.pads[3].title.isEmpty());
}

TEST_F(Workflow, RetentionWritesCandidatesAndForgetsSavedOnes)
{
    const auto outtakes = folder.dir.getChildFile("Outtakes");
    connect();
    generate(0, "r1");
    EXPECT_EQ(outtakes.getNumberOfChildFiles(juce::File::findFiles), 1);

    // A second result for the same draft: both stay on disk.
    processor->generatePreview("r1", "second", 2.0, velto::TrackType::Instrument);
    // Waits for the revision, because the status may still read "Sample ready to preview." from
    // the first result and would end the wait too early.
    ASSERT_TRUE(eventually([&] { return view().draft.revision == 2; }));
    processor->flushWorker();
    EXPECT_EQ(outtakes.getNumberOfChildFiles(juce::File::findFiles), 2);

    // Saved to a pad: its outtakes copy goes.
    processor->savePadDraft("r1", velto::SaveSection::generate, padRequest({}, 0));
    processor->flushWorker();
    EXPECT_EQ(status(), "Pad saved.");
    EXPECT_EQ(outtakes.getNumberOfChildFiles(juce::File::findFiles), 1);

    // With retention off, a replaced candidate is dropped from memory and nothing new is written.
    processor->setKeepRejectedGenerations(false);
    processor->flushWorker();
    EXPECT_FALSE(view().keepRejectedGenerations);
    // The file count must stay at 1 through generating and discarding, which shows that neither
    // step wrote an outtake.
    generate(1, "r2");
    processor->discardPadEdit("r2");
    processor->flushWorker();
    EXPECT_EQ(outtakes.getNumberOfChildFiles(juce::File::findFiles), 1);
    EXPECT_TRUE(view().generationStorageError.isEmpty());
}

TEST_F(Workflow, AFailedOuttakesWriteStaysInMemoryUntilWritingWorks)
{
    const auto outtakes = folder.dir.getChildFile("Outtakes");
    ASSERT_TRUE(outtakes.replaceWithText("not a folder")); // blocks the folder, also for root
    connect();
    processor->beginPadEdit(0, "w1");
    processor->generatePreview("w1", "pad", 2.0, velto::TrackType::Instrument);
    ASSERT_TRUE(eventually([&] { return view().draft.revision == 1; }));
    processor->flushWorker();
    const auto error = view().generationStorageError;
    EXPECT_TRUE(error.startsWith("Could not create the outtakes folder.")) << error;
    EXPECT_EQ(view().statusType, velto::StatusKind::warning);

    processor->discardPadTake("w1"); // the take let go becomes a rejected result held in memory
    processor->flushWorker();
    ASSERT_TRUE(outtakes.deleteFile());
    processor->refreshGenerationSettings();
    processor->flushWorker();
    EXPECT_EQ(outtakes.getNumberOfChildFiles(juce::File::findFiles), 1);
    EXPECT_TRUE(view().generationStorageError.isEmpty());
}

TEST_F(Workflow, PreviewsPlayThroughTheEngineAndAStopWins)
{
    connect();
    generate(4, "p1");
    processor->prepareToPlay(48000.0, 256);
    juce::AudioBuffer<float> buffer(2, 256);
    juce::MidiBuffer midi;

    processor->preview("p1", true, 1, velto::PreviewAction::play, 0, 0, -1.0);
    processor->flushWorker();
    processor->processBlock(buffer, midi);
    EXPECT_GT(buffer.getMagnitude(0, 0, 256), 0.05f);
    auto state = velto::views::preview(processor->previewState());
    EXPECT_EQ(state["draftId"].toString(), "p1");
    EXPECT_EQ(state["source"].toString(), "generated");
    EXPECT_TRUE((bool)state["playing"]);
    EXPECT_EQ((double)state["positionFrame"], 256.0);

    // A stale revision is ignored; a bad range is reported.
    processor->preview("p1", true, 7, velto::PreviewAction::play, 0, 0, -1.0);
    processor->preview("p1", true, 1, velto::PreviewAction::play, 10, 5, -1.0);
    processor->flushWorker();
    EXPECT_EQ(status(), "Invalid preview range.");

    // A play queued just before a stop never sounds.
    processor->preview("p1", true, 1, velto::PreviewAction::play, 0, 0, 0.0);
    processor->preview("p1", true, 1, velto::PreviewAction::stop, 0, 0, 0.0);
    processor->flushWorker();
    processor->processBlock(buffer, midi);
    processor->processBlock(buffer, midi);
    EXPECT_EQ(buffer.getMagnitude(0, 0, 256), 0.0f);
    EXPECT_FALSE((bool)velto::views::preview(processor->previewState())["playing"]);
}

TEST_F(Workflow, PauseAndSeekKeepOrMoveThePosition)
{
    connect();
    generate(4, "s1");
    processor->prepareToPlay(48000.0, 480);
    juce::AudioBuffer<float> buffer(2, 480);
    juce::MidiBuffer midi;
    const auto position = [&]
    { return (double)velto::views::preview(processor->previewState())["positionFrame"]; };
    const auto playing = [&] { return (bool)velto::views::preview(processor->previewState())["playing"]; };
    const auto request = [&](const juce::String& action, int64_t start, int64_t end, double at)
    {
        processor->preview("s1", true, 1, velto::test::previewAction(action), start, end, at);
        processor->flushWorker();
        processor->processBlock(buffer, midi);
    };

    request("play", 0, 0, 100.0);
    EXPECT_EQ(position(), 580.0);
    request("pause", 0, 0, -1.0); // keeps the current place, holds
    EXPECT_EQ(position(), 580.0);
    EXPECT_FALSE(playing());
    request("play", 0, 0, -1.0);
    EXPECT_EQ(position(), 1060.0);
    request("seek", 0, 0, -1.0); // the same preview: keeps playing from where it is
    EXPECT_TRUE(playing());
    EXPECT_EQ(position(), 1540.0);
    request("seek", 0, 0, 3000.0);
    EXPECT_EQ(position(), 3480.0);
    request("seek", 200, 4000, -1.0); // another range: holds at its start
    EXPECT_FALSE(playing());
    EXPECT_EQ(position(), 200.0);
    request("play", 200, 4000, 9999.0); // outside the range: starts at its start
    EXPECT_EQ(position(), 680.0);
}

TEST_F(Workflow, ClosingTheEditorRightAfterSaveKeepsTheSave)
{
    connect();
    generate(2, "closing");
    velto::test::WorkerHold hold(
        *processor); // holds the worker so that the save is still queued when the editor goes
    processor->savePadDraft("closing", velto::SaveSection::generate, padRequest({}, 38));
    // Closes the draft while its save is still waiting. The discard must let that save finish
    // before the draft goes, or the sample would be lost.
    processor->discardPadEdit("closing");
    hold.release();
    processor->flushWorker();
    processor->flushWorker();
    const auto v = view();
    EXPECT_TRUE(v.populated[2]);
    // Both requests took effect: the pad is filled and no draft is open any more.
    EXPECT_EQ(v.draft.id, "");
    EXPECT_EQ(v.status, "Pad saved.");
}

TEST_F(Workflow, OpeningAnotherPadWaitsForAQueuedSave)
{
    const auto outtakes = folder.dir.getChildFile("Outtakes");
    connect();
    for (const bool keep : {true, false})
    {
        SCOPED_TRACE(keep ? "retention on" : "retention off");
        processor->setKeepRejectedGenerations(keep);
        // Each pass saves to its own empty pad, so a filled pad in the second pass cannot be left
        // over from the first.
        const auto target = keep ? 2 : 4;
        const juce::String first = keep ? "save-on" : "save-off";
        generate(target, first);

        velto::test::WorkerHold hold(
            *processor); // holds the worker so that the save is still queued when pad 5 opens
        processor->savePadDraft(first, velto::SaveSection::generate, padRequest({}, 36 + target));
        // The open draft still holds the sample to be saved, so replacing it at once would leave
        // the queued save with nothing to store. The new draft may take its place only after the
        // save.
        processor->beginPadEdit(5, first + "-next");
        hold.release();
        processor->flushWorker();
        processor->flushWorker();

        const auto v = view();
        EXPECT_TRUE(v.populated[(size_t)target]);
        EXPECT_EQ(v.kit.pads[(size_t)target].prompt, "dusty kick");
        EXPECT_EQ(v.draft.id, first + "-next");
        EXPECT_EQ(v.draft.index, 5);
        processor->discardPadEdit(first + "-next");
        processor->flushWorker();
    }
    // The saved samples live in the kit, so no outtakes copy of either is left behind.
    EXPECT_EQ(outtakes.getNumberOfChildFiles(juce::File::findFiles), 0);
}

TEST_F(Workflow, ClosingAnOpeningQueuedBehindASaveClosesItOnceItOpens)
{
    connect();
    generate(2, "saved");
    velto::test::WorkerHold save(*processor); // the save stays queued while pad 5 is opened
    processor->savePadDraft("saved", velto::SaveSection::generate, padRequest({}, 38));
    velto::test::WorkerHold between(*processor); // then the worker stops between the save and that opening
    processor->beginPadEdit(5, "queued");
    save.release();
    // This status shows that the save is done while the second hold still keeps the opening from
    // running.
    ASSERT_TRUE(eventually([&] { return view().status == "Pad saved."; }));

    // The window closes now: nothing is saving any more, but the opening of "queued" has not run yet.
    processor->releasePadEdit("queued");
    between.release();
    processor->flushWorker();
    processor->flushWorker();
    EXPECT_EQ(view().draft.id, "");
}

TEST_F(Workflow, NeitherAnotherPadNorClosingThePanelDropsAGeneration)
{
    connect();
    fake.pollStatus = 500;
    processor->beginPadEdit(1, "first");
    processor->generatePreview("first", "glass", 3.0, velto::TrackType::SFX);
    ASSERT_TRUE(eventually([&] { return view().canResume; })) << status();

    // Another pad's editor comes and goes: the paid job stays resumable for pad 2.
    processor->beginPadEdit(4, "other");
    processor->flushWorker();
    EXPECT_TRUE(view().canResume);
    EXPECT_EQ(view().generationPad, 1);
    processor->discardPadEdit("other");
    processor->flushWorker();
    EXPECT_TRUE(view().canResume);

    fake.pollStatus = 0;
    processor->resumeGeneration();
    ASSERT_TRUE(statusBecomes("Sample ready to preview.")) << status();
    EXPECT_EQ(view().draft.index, 1);
    EXPECT_EQ(fake.submissions, 1);

    // Closing the panel of the generating pad keeps the paid job; resumed while another pad is open, its take
    // waits for its own pad.
    processor->beginPadEdit(1, "again");
    fake.pollStatus = 500;
    processor->generatePreview("again", "tin", 2.0, velto::TrackType::SFX);
    ASSERT_TRUE(eventually([&] { return view().canResume; })) << status();
    processor->discardPadEdit("again");
    processor->flushWorker();
    EXPECT_NE(status(), "Result discarded. An accepted cloud generation may still be charged.");
    EXPECT_TRUE(view().canResume);

    processor->beginPadEdit(6, "elsewhere");
    fake.pollStatus = 0;
    processor->resumeGeneration();
    ASSERT_TRUE(statusBecomes("Sample ready to preview.")) << status();
    EXPECT_EQ(fake.submissions, 2);
    EXPECT_EQ(view().draft.id, "elsewhere");
    EXPECT_FALSE(view().draft.hasCandidate);
    EXPECT_TRUE(view().takeWaiting[1]);
}

TEST_F(Workflow, LateResultsAfterDestructionAreDropped)
{
    connect();
    ASSERT_TRUE(eventually([&] { return view().credits.has_value(); })); // no other request in flight
    processor->beginPadEdit(0, "late");
    fake.closeGate();
    processor->generatePreview("late", "tick", 1.0, velto::TrackType::SFX);
    ASSERT_TRUE(eventually([&] { return fake.waitingAtGate == 1; })); // the submission is held
    // Written by the helper thread and read only after join(), so it needs no atomic.
    bool toldToStop = false;
    // The gate needs a second thread, because reset() blocks this one until the held request
    // returns. If the cancel signal does not come, eventually() gives up and the gate opens
    // anyway, so the test fails instead of hanging.
    std::thread release(
        [&]
        {
            // The answer comes only once the destruction has begun and asked the request to give up.
            toldToStop = eventually([&] { return fake.heldRequestCancelled(); });
            fake.openGate();
        });
    processor.reset(); // waits for the request under way; its outcome is discarded
    release.join();
    EXPECT_TRUE(toldToStop);
    // The request got through the gate and was counted, so its answer did arrive during
    // destruction.
    EXPECT_EQ(fake.submissions, 1);
}

TEST_F(Workflow, ViewWithoutAnalyticsAndTheTourClaim)
{
    const auto v = view();
    EXPECT_TRUE(v.analyticsEnabled);
    EXPECT_TRUE(v.analyticsLoading);
    EXPECT_TRUE(v.analyticsError.isEmpty());
    EXPECT_FALSE(v.connected);
    EXPECT_EQ(v.draft.index, -1);

    std::vector<bool> claims;
    for (int i = 0; i < 2; ++i)
    {
        std::promise<bool> claimed;
        processor->claimProductTour([&claimed](bool won) { claimed.set_value(won); });
        // get() waits for the callback, so the promise that it captures by reference is still
        // alive when it is set. It also settles the first claim before the second is made, so the
        // order of the results is fixed.
        claims.push_back(claimed.get_future().get());
    }
    EXPECT_EQ(claims, (std::vector<bool>{true, false}));
}

TEST_F(Workflow, ExportsOfTheDraftsSamples)
{
    connect();
    generate(5, "x1");
    struct Result
    {
        juce::File file;
        juce::String error;
    };
    const auto exportRange = [&](int64_t revision, int64_t start, int64_t end)
    {
        auto promise = std::make_shared<std::promise<Result>>();
        auto future = promise->get_future();
        processor->exportPreviewSample("x1", true, revision, start, end,
                                       std::make_shared<std::atomic<bool>>(false),
                                       [promise](const juce::Result& exported, const juce::File& file) {
                                           promise->set_value({file, exported.getErrorMessage()});
                                       });
        return future.get();
    };

    const auto whole = exportRange(1, 0, 4800);
    EXPECT_TRUE(whole.error.isEmpty()) << whole.error;
    EXPECT_TRUE(whole.file.existsAsFile());
    EXPECT_TRUE(whole.file.isAChildOf(folder.dir.getChildFile("Exports")));
    EXPECT_EQ(whole.file.getFileName(), "Sample 6.wav");

    EXPECT_EQ(exportRange(1, 0, 0).error, "Invalid sample export range.");
    EXPECT_EQ(exportRange(1, 100, 4801).error, "Invalid sample export range.");
    EXPECT_EQ(exportRange(2, 0, 4800).error, "This preview has changed. Drag the current sample again.");
}

} // namespace
