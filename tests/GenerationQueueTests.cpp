// Generations as a queue of jobs, against the in-process fake service: several in flight, each recorded in
// the kit and resumed after a host state round trip, cancelling one and all, a rate-limited submission sent
// again, a replaced kit's results collected into the outtakes folder, results only on their own pads, and the
// recipe on takes and layers.

#include "Eventually.h"
#include "FakeStability.h"
#include "PartsHarness.h"
#include "TempFolder.h"
#include "TestKit.h"
#include "TestWav.h"
#include "storage/RecipeInfo.h"

#include <gtest/gtest.h>

using velto::test::eventually;
using velto::test::FakeStability;

namespace
{

class GenerationQueue : public ::testing::Test
{
protected:
    void TearDown() override
    {
        fake.openGate();
        std::lock_guard<std::mutex> guard(fake.lock);
        fake.pollsBeforeReady = 0; // nothing left waiting on a poll at destruction
    }

    velto::EditorView view() const { return parts->view(); }
    juce::String status() const { return parts->session.statusMessage().text; }

    void connect(velto::test::ProcessorParts& p)
    {
        p.account.connect("good-key", false);
        p.worker.flush();
        ASSERT_TRUE(p.view().connected);
    }

    void holdResults(bool hold)
    {
        std::lock_guard<std::mutex> guard(fake.lock);
        fake.pollsBeforeReady = hold ? 1000000 : 0;
    }

    velto::GenerationRequest
    request(int pad, int64_t seed = 0,
            velto::GenerationDestination destination = velto::GenerationDestination::take)
    {
        velto::Pad settings;
        {
            const velto::MutexLock lock(parts->session.mutex());
            settings = parts->session.kitLocked().pads[(size_t)pad];
        }
        settings.layers.clear();
        settings.prompt = "dusty kick " + juce::String(pad);
        settings.seconds = 1.0;
        return {pad, settings, seed, destination};
    }

    int stageCount(const char* stage) const
    {
        const auto v = view();
        return (int)std::count_if(v.jobs.begin(), v.jobs.end(),
                                  [stage](const auto& job) { return job.stage == stage; });
    }

    std::vector<velto::PendingGeneration> pending() const
    {
        const velto::MutexLock lock(parts->session.mutex());
        return parts->session.kitLocked().pending;
    }

    velto::Kit kit() const
    {
        const velto::MutexLock lock(parts->session.mutex());
        return parts->session.kitLocked();
    }

    velto::test::TempFolder folder;
    FakeStability fake;
    std::unique_ptr<velto::test::ProcessorParts> parts =
        std::make_unique<velto::test::ProcessorParts>(folder.dir, fake.transport());
};

TEST_F(GenerationQueue, FourJobsRunAtATimeEachRecordedAndAllResumeAfterAHostStateRoundTrip)
{
    connect(*parts);
    holdResults(true);
    std::vector<velto::GenerationRequest> requests;
    for (int pad = 0; pad < 6; ++pad)
        requests.push_back(request(pad, 100 + pad));
    ASSERT_TRUE(parts->generation.queue(requests).wasOk()) << status();
    EXPECT_TRUE(parts->generation.busy());

    // Four are accepted and polled, each the moment its id came back; the other two wait their turn.
    ASSERT_TRUE(eventually([&] { return pending().size() == 4 && stageCount("generating") == 4; }));
    parts->worker.flush();
    EXPECT_EQ(stageCount("waiting"), 2);
    EXPECT_EQ(fake.submissions, 4);
    for (size_t index = 0; index < 4; ++index)
    {
        EXPECT_EQ(pending()[index].pad, (int)index);
        EXPECT_EQ(pending()[index].seed, 100 + (int64_t)index);
        EXPECT_TRUE(velto::isGenerationId(pending()[index].id));
    }

    // The host's state carries the four paid jobs to a new instance, which resumes all of them at once.
    const auto state = parts->library.hostState();
    parts->stop();
    parts = std::make_unique<velto::test::ProcessorParts>(folder.dir, fake.transport());
    parts->library.restoreHostState(state.getData(), (int)state.getSize());
    ASSERT_EQ(pending().size(), 4u);
    EXPECT_TRUE(view().canResume);
    connect(*parts);
    ASSERT_TRUE(eventually([&] { return stageCount("generating") == 4; })) << status();
    EXPECT_EQ(status(), "Retrieving 4 pending generations...");
    EXPECT_FALSE(view().canResume);

    // Delivered without a second charge: one take shows on its pad's editor, the others wait for their pads.
    holdResults(false);
    ASSERT_TRUE(eventually([&] { return view().jobs.empty(); })) << status();
    EXPECT_EQ(fake.submissions, 4);
    EXPECT_TRUE(pending().empty());
    EXPECT_FALSE(parts->generation.busy());
    const auto v = view();
    int delivered = v.draft.hasCandidate ? 1 : 0;
    for (bool waiting : v.takeWaiting)
        delivered += waiting ? 1 : 0;
    EXPECT_EQ(delivered + (int)v.takes.size(), 4);
}

TEST_F(GenerationQueue, CancellingOneJobKeepsTheOthersAndCancellingAllEndsThem)
{
    connect(*parts);
    holdResults(true);
    ASSERT_TRUE(parts->generation.queue({request(1), request(2), request(3)}).wasOk());
    ASSERT_TRUE(eventually([&] { return pending().size() == 3; }));
    parts->worker.flush();

    const auto second = view().jobs[1];
    EXPECT_EQ(second.pad, 2);
    const int notices = parts->hostNotices;
    parts->generation.cancelJob(second.number);
    EXPECT_EQ(status(), "Result discarded. An accepted cloud generation may still be charged.");
    EXPECT_EQ(parts->hostNotices, notices + 1); // the host project no longer carries it
    ASSERT_EQ(pending().size(), 2u);
    EXPECT_EQ(pending()[0].pad, 1);
    EXPECT_EQ(pending()[1].pad, 3);
    EXPECT_EQ(view().jobs.size(), 2u);
    EXPECT_TRUE(parts->generation.busy());

    parts->generation.cancel();
    EXPECT_TRUE(pending().empty());
    EXPECT_TRUE(view().jobs.empty());
    EXPECT_FALSE(parts->generation.busy());
    EXPECT_FALSE(view().canResume);

    // A cancelled job's result is never collected.
    holdResults(false);
    parts->worker.flush();
    EXPECT_FALSE(view().draft.hasCandidate);
    EXPECT_TRUE(view().takes.empty());
}

TEST_F(GenerationQueue, ARateLimitedSubmissionIsSentAgainAfterItsWaitWithoutASecondCharge)
{
    connect(*parts);
    {
        std::lock_guard<std::mutex> guard(fake.lock);
        fake.rateLimitSubmissions = 1;
        fake.retryAfter = "1";
    }
    ASSERT_TRUE(parts->generation.queue({request(4, 9)}).wasOk());
    ASSERT_TRUE(eventually([&] { return fake.submissions == 1; }));
    parts->worker.flush();
    EXPECT_EQ(status(), "Stability asked to wait: the generation is sent again in 1 second.");
    EXPECT_EQ(stageCount("waiting"), 1);
    EXPECT_TRUE(pending().empty()); // nothing was accepted, so nothing is paid for yet
    EXPECT_TRUE(parts->generation.busy());

    ASSERT_TRUE(eventually([&] { return status() == "Sample ready to preview."; })) << status();
    EXPECT_EQ(fake.submissions, 2);
    std::lock_guard<std::mutex> guard(fake.lock);
    EXPECT_EQ(fake.sentSeeds, std::vector<int64_t>{9}); // one accepted submission, with its seed
}

TEST_F(GenerationQueue, AReplacedKitsJobsStillDeliverIntoTheOuttakesFolderWithTheirRecipe)
{
    connect(*parts);
    parts->passes.setKeepRejectedGenerations(false); // the replaced kit's takes are kept all the same
    parts->worker.flush();
    holdResults(true);
    ASSERT_TRUE(parts->generation.queue({request(2, 1234), request(5)}).wasOk());
    ASSERT_TRUE(eventually([&] { return pending().size() == 2; }));

    parts->library.startNew();
    parts->worker.flush();
    EXPECT_TRUE(pending().empty()); // the new kit carries none of them
    EXPECT_TRUE(parts->generation.busy());
    EXPECT_EQ(view().generationPad, -1);
    EXPECT_TRUE(parts->view().replacementNeedsConfirmation());

    holdResults(false);
    const juce::String prefix = "A generation for the replaced kit was saved in the Outtakes folder: ";
    ASSERT_TRUE(eventually([&] { return view().jobs.empty(); })) << status();
    EXPECT_TRUE(status().startsWith(prefix)) << status();
    const juce::File named(status().fromFirstOccurrenceOf(prefix, false, false));
    EXPECT_TRUE(named.existsAsFile());

    const auto files = parts->storage.outtakesFolder().findChildFiles(juce::File::findFiles, false, "*.wav");
    ASSERT_EQ(files.size(), 2);
    int withSeed = 0;
    for (const auto& file : files)
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE(file.loadFileAsData(bytes));
        const std::string text(static_cast<const char*>(bytes.getData()), bytes.getSize());
        EXPECT_NE(text.find("INFO"), std::string::npos) << file.getFileName();
        EXPECT_NE(text.find("Instrument, 1 seconds"), std::string::npos);
        withSeed += text.find("seed 1234") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(withSeed, 1);

    // Nothing of the old kit's jobs reached the new kit.
    const auto now = kit();
    for (const auto& pad : now.pads)
        EXPECT_TRUE(pad.isEmpty());
    const auto v = view();
    EXPECT_FALSE(v.draft.hasCandidate);
    EXPECT_TRUE(v.takes.empty());
    for (bool waiting : v.takeWaiting)
        EXPECT_FALSE(waiting);
}

TEST_F(GenerationQueue, EachDestinationPlacesItsResultWithItsRecipeOnItsOwnPad)
{
    connect(*parts);
    {
        const velto::MutexLock lock(parts->session.mutex());
        auto& pad = parts->session.kitLocked().pads[3];
        velto::test::soundLayer(pad).wav = velto::test::constantWav(0.5f, 4800);
        pad.title = "Snare";
        parts->session.kitLocked().pads[6] = pad; // a pad with a sound, asked to be filled
        parts->session.kitLocked().pads[6].note = 42;
    }
    ASSERT_TRUE(parts->engine.publish(kit()).wasOk());

    ASSERT_TRUE(parts->generation
                    .queue({request(3, 77, velto::GenerationDestination::layer),
                            request(1, 0, velto::GenerationDestination::fill),
                            request(6, 5, velto::GenerationDestination::fill)})
                    .wasOk());
    ASSERT_TRUE(eventually([&] { return view().jobs.empty(); })) << status();
    parts->worker.flush();
    const auto now = kit();
    std::map<juce::String, uint32_t> seeds;
    {
        std::lock_guard<std::mutex> guard(fake.lock);
        seeds = fake.seeds;
    }

    // A layer joins the pad's layers; its recipe has the seed the service reported.
    ASSERT_EQ(now.pads[3].layers.size(), 2u);
    const auto& layer = now.pads[3].layers[1];
    EXPECT_EQ(layer.prompt, "dusty kick 3");
    EXPECT_EQ(layer.seed, 77);
    EXPECT_EQ(layer.seconds, 1.0);
    EXPECT_TRUE(velto::isGenerationId(layer.generationId));

    // An empty pad takes the result as its sound; the service chose its seed and said which in its header.
    ASSERT_EQ(now.pads[1].layers.size(), 1u);
    const auto& filled = now.pads[1].layers[0];
    ASSERT_EQ(seeds.count(filled.generationId), 1u);
    EXPECT_EQ(filled.seed, (int64_t)seeds[filled.generationId]);
    EXPECT_EQ(now.pads[1].title, "Dusty kick 1");

    // A pad that has a sound keeps it: the result is a take, never a change of the pad.
    EXPECT_EQ(now.pads[6].layers.size(), 1u);
    EXPECT_EQ(now.pads[6].sound().generationId, "");
    EXPECT_TRUE(view().takeWaiting[6] || view().draft.index == 6);

    // Every other pad is as it was.
    for (int pad : {0, 2, 4, 5, 7})
        EXPECT_TRUE(now.pads[(size_t)pad].isEmpty()) << pad;
    EXPECT_TRUE(now.pending.empty());
}

TEST_F(GenerationQueue, APadWithAJobKeepsItsRulesAndTheOtherPadsAreFree)
{
    connect(*parts);
    holdResults(true);
    ASSERT_TRUE(parts->generation.queue({request(2)}).wasOk());
    ASSERT_TRUE(eventually([&] { return pending().size() == 1; }));

    auto settings = kit().pads[2];
    settings.title = "Renamed";
    parts->library.editPad(2, settings);
    parts->worker.flush();
    EXPECT_EQ(status(), "Wait for generation to finish before editing pad settings.");

    settings = kit().pads[5];
    settings.title = "Free";
    parts->library.editPad(5, settings);
    parts->worker.flush();
    EXPECT_EQ(status(), "Pad settings saved.");
    EXPECT_EQ(kit().pads[5].title, "Free");
    EXPECT_NE(kit().pads[2].title, "Renamed");
}

TEST_F(GenerationQueue, QueueingIsRefusedPastSixteenJobsOrWithAnUnsendableSeed)
{
    connect(*parts);
    holdResults(true);
    fake.closeGate(); // nothing is answered, so nothing leaves the queue
    std::vector<velto::GenerationRequest> sixteen;
    for (int job = 0; job < 16; ++job)
        sixteen.push_back(request(job % velto::numPads));
    ASSERT_TRUE(parts->generation.queue(sixteen).wasOk());
    EXPECT_EQ(parts->generation.queue({request(0)}).getErrorMessage(),
              "At most 16 generations can be queued at a time.");
    EXPECT_EQ(view().jobs.size(), 16u);

    parts->generation.cancel();
    EXPECT_EQ(parts->generation.queue({request(0, velto::limits::maxSeed + 1)}).getErrorMessage(),
              "The seed must be from 0 to 4,294,967,294 (0 lets Stability choose one).");
    EXPECT_TRUE(view().jobs.empty());
    fake.openGate();
}

} // namespace
