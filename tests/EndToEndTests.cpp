// The processor against the local service emulator through the real HTTP layer (libcurl on 127.0.0.1).

#include "StabilityEmulator.h"
#include "TestKit.h"
#include "TestProcessor.h"
#include "model/Kit.h"
#include "processor/PluginProcessor.h"
#include "storage/KitCodec.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace
{

using namespace std::chrono_literals;
using velto::test::EmulatorFault;

// SetUp registers this value with the emulator and connect hands the same one to the processor, so
// both sides must keep sharing it.
const juce::String key = "e2e-test-key";

using velto::test::eventually;

// GoogleTest builds a new fixture for each test, so the request and submission counts that the
// tests compare start afresh with each emulator.
class EndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        emulator.addKey(key);
        // Has to come before make, which reads the base URL once. A failure here ends SetUp, and
        // GoogleTest then skips the test body, which would otherwise use a null processor.
        ASSERT_TRUE(emulator.start());
        processor = make(5.0);
    }

    // Each processor made within one test shares the fixture's folder and emulator, which lets a
    // test close one and open another against the same service. The transport holds its own copy
    // of the base URL.
    std::unique_ptr<VeltoPadsProcessor> make(double pollIntervalMs)
    {
        const auto base = emulator.baseUrl();
        auto p = velto::test::makeProcessor(
            folder.dir,
            [base](const juce::String& path, const juce::String& method, const juce::String& headers,
                   const juce::MemoryBlock& body, const velto::HttpCancelled& cancelled) {
                // Only the base address is replaced; the cancel check is passed on too, so a
                // cancelled job can break off a real transfer.
                return velto::StabilityClient::requestWithBase(base, path, method, headers, body, cancelled);
            });
        p->setPollInterval(pollIntervalMs);
        return p;
    }

    // Returns void because fatal assertions need it. Such a failure leaves only this helper, and
    // the calling test carries on with the failure recorded.
    static void connect(VeltoPadsProcessor& p)
    {
        p.connect(key, false);
        p.flushWorker();
        // A pending generation may already be resuming, so the status can have moved on.
        ASSERT_TRUE(p.view().connected) << p.view().status;
        // The credit request runs on its own thread; let it finish so it never takes a fault meant for
        // another.
        ASSERT_TRUE(eventually([&] { return p.view().credits.has_value(); }));
    }

    // Compares the whole text and gives false if it never appears in time. A status that comes and
    // goes between two looks can be missed, hence the slower polling in tests that wait for a
    // passing state.
    bool statusBecomes(VeltoPadsProcessor& p, const juce::String& text)
    {
        return eventually([&] { return p.view().status == text; });
    }

    // Members are destroyed in reverse order: the processor goes first, while the server and the
    // folder it uses still exist.
    velto::test::TempFolder folder;
    velto::test::StabilityEmulator emulator;
    std::unique_ptr<VeltoPadsProcessor> processor;
};

TEST_F(EndToEnd, GeneratePreviewTrimSaveAndPlay)
{
    connect(*processor);
    emulator.setPendingPolls(3);
    processor->beginPadEdit(6, "draft");
    processor->generatePreview("draft", "metallic clang", 1.0, velto::TrackType::SFX);
    ASSERT_TRUE(statusBecomes(*processor, "Sample ready to preview.")) << processor->view().status;
    EXPECT_EQ(emulator.submissionCount(), 1);

    // Heard through the engine's preview player.
    processor->prepareToPlay(48000.0, 512);
    processor->preview("draft", true, 1, velto::PreviewAction::play, 0, 0, -1.0);
    processor->flushWorker();
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    float previewPeak = 0.0f;
    // Eight blocks of 512 frames are 4096 frames, about 85 ms at 48 kHz. The peak is taken over
    // all of them, so a quiet first block does not decide the result.
    for (int block = 0; block < 8; ++block)
    {
        processor->processBlock(buffer, midi);
        previewPeak = std::max(previewPeak, buffer.getMagnitude(0, 512));
    }
    EXPECT_GT(previewPeak, 0.01f);

    // Trimmed and saved to the pad, which then plays on its note.
    velto::Pad request;
    // The request carries no audio and no pad number: the sound comes from the draft, and the pad
    // is the one given to beginPadEdit, which is why pad 6 is checked below.
    request.title = "Clang";
    request.note = 50;
    velto::test::soundLayer(request).trimStartFrame = 1000;
    velto::test::soundLayer(request).trimEndFrame = 20000;
    processor->savePadDraft("draft", velto::SaveSection::newSample, request);
    processor->flushWorker();
    ASSERT_EQ(processor->view().status, "Pad saved.");
    EXPECT_EQ(processor->view().kit.pads[6].sound().trimEndFrame, 20000);

    processor->releaseResources();
    processor->prepareToPlay(48000.0, 512);
    // The note equals the one just saved to the pad, and offset 0 gives it the whole block in
    // which to be heard.
    midi.addEvent(juce::MidiMessage::noteOn(1, 50, (juce::uint8)127), 0);
    processor->processBlock(buffer, midi);
    EXPECT_GT(buffer.getMagnitude(0, 512), 0.01f);
}

TEST_F(EndToEnd, AFailedPollIsResumedWithoutASecondSubmission)
{
    // Ten pending answers at 20 ms apart keep the job running for roughly 200 ms, long enough to
    // see the generating status and place the fault.
    processor->setPollInterval(20.0);
    connect(*processor);
    emulator.setPendingPolls(10);
    processor->beginPadEdit(0, "draft");
    processor->generatePreview("draft", "wind", 2.0, velto::TrackType::Music);
    ASSERT_TRUE(statusBecomes(*processor, "Generating sample..."));
    // A credit request still under way could take the fault instead of the poll, so it has to
    // finish first.
    ASSERT_TRUE(eventually([&] { return !processor->view().creditsLoading; }));
    emulator.injectFault(EmulatorFault::answer(503));
    ASSERT_TRUE(eventually([&] { return processor->view().canResume; })) << processor->view().status;
    // Only the ending is compared, since the text before it depends on the error.
    EXPECT_TRUE(
        processor->view().status.endsWith(" Use Resume to retrieve this job without generating again."));

    processor->setPollInterval(5.0);
    processor->resumeGeneration();
    ASSERT_TRUE(statusBecomes(*processor, "Sample ready to preview.")) << processor->view().status;
    // Still one submission: resuming went back to the job already accepted.
    EXPECT_EQ(emulator.submissionCount(), 1);
}

TEST_F(EndToEnd, CancellingDuringSubmissionDropsTheAcceptedId)
{
    connect(*processor);
    // connect has already waited for the credit request, so the next request, and the one delayed,
    // is the submission.
    emulator.injectFault(EmulatorFault::slow(300));
    processor->beginPadEdit(2, "draft");
    processor->generatePreview("draft", "snare", 1.0, velto::TrackType::Instrument);
    ASSERT_TRUE(eventually([&] { return emulator.requestCount() >= 3; })); // account, balance, submission
    processor->cancelGeneration();
    const juce::String warning = "Result discarded. An accepted cloud generation may still be charged.";
    // Read without flushing the worker: the warning must stand as soon as cancelGeneration
    // returns.
    EXPECT_EQ(processor->view().status, warning);

    // The emulator accepts the job despite the cancel. Waiting for that and then flushing lets the
    // late answer arrive before checking that it changed nothing.
    ASSERT_TRUE(eventually([&] { return emulator.submissionCount() == 1; }));
    processor->flushWorker();
    const auto v = processor->view();
    EXPECT_FALSE(v.busy);
    EXPECT_FALSE(v.canResume);
    EXPECT_EQ(v.status, warning);
}

// The service accepts a result poll and then says nothing: neither loading a project nor removing the plug-in
// may wait for the transport's own 15 s timeouts, and the paid job stays in the state the host keeps.
TEST_F(EndToEnd, AStalledPollHoldsUpNeitherAStateLoadNorDestruction)
{
    constexpr auto bound = 5s; // far beyond a prompt return, far below the transport's timeouts
    processor->setPollInterval(20.0);
    connect(*processor);
    // At 20 ms a poll, 1000 pending answers last about 20 s, so the job cannot finish by itself
    // during the test.
    emulator.setPendingPolls(1000);
    processor->beginPadEdit(3, "draft");
    processor->generatePreview("draft", "tape hiss", 2.0, velto::TrackType::SFX);
    ASSERT_TRUE(statusBecomes(*processor, "Generating sample..."));
    ASSERT_TRUE(eventually([&] { return !processor->view().creditsLoading; }));

    // The count is read before the fault is set, so a higher count shows that a further request
    // has reached the server.
    const auto stall = [&]
    {
        const auto before = emulator.requestCount();
        emulator.injectFault(EmulatorFault::slow(60000));
        ASSERT_TRUE(eventually([&] { return emulator.requestCount() > before; })); // a poll is held
    };
    stall();

    juce::MemoryBlock state;
    processor->getStateInformation(state);
    velto::Kit saved;
    ASSERT_TRUE(velto::decodeKit(state.getData(), state.getSize(), saved, nullptr).wasOk());
    EXPECT_EQ(velto::test::firstPending(saved).pad, 3);
    EXPECT_EQ(velto::test::firstPending(saved).id.length(), 64);

    auto started = std::chrono::steady_clock::now();
    processor->setStateInformation(state.getData(), (int)state.getSize());
    EXPECT_LT(std::chrono::steady_clock::now() - started, bound);
    // Either is valid: a key is connected, so the restored job may already be running again when
    // the view is read.
    EXPECT_TRUE(processor->view().canResume || processor->view().busy);

    // The restored job is retrieved again; with the server still holding the first connection, that poll
    // waits unanswered too.
    ASSERT_TRUE(eventually([&] { return processor->view().busy; })) << processor->view().status;
    started = std::chrono::steady_clock::now();
    // Destroyed here rather than at teardown so that the destructor falls inside the timed
    // stretch.
    processor.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, bound);
    EXPECT_EQ(emulator.submissionCount(), 1);
}

TEST_F(EndToEnd, AReloadedProjectCollectsItsPendingGenerationOnceAKeyIsConnected)
{
    // Twenty pending answers 50 ms apart give about a second, so the job is still unfinished when
    // the state is taken.
    processor->setPollInterval(50.0);
    connect(*processor);
    emulator.setPendingPolls(20);
    processor->beginPadEdit(4, "draft");
    processor->generatePreview("draft", "vinyl crackle", 2.0, velto::TrackType::SFX);
    ASSERT_TRUE(statusBecomes(*processor, "Generating sample..."));
    juce::MemoryBlock state;
    processor->getStateInformation(state);
    processor.reset(); // the project closes while the job runs

    auto reopened = make(5.0);
    reopened->setStateInformation(state.getData(), (int)state.getSize());
    // No key is connected yet, so the pending job can only have come from the loaded state.
    EXPECT_TRUE(reopened->view().canResume);
    connect(*reopened);
    // Nothing calls resumeGeneration here; connecting alone has to pick the job up.
    ASSERT_TRUE(statusBecomes(*reopened, "Sample ready to preview.")) << reopened->view().status;
    EXPECT_EQ(emulator.submissionCount(), 1);
    const auto v = reopened->view();
    EXPECT_EQ(v.draft.index, 4);
    EXPECT_FALSE(v.canResume);
}

} // namespace

namespace
{

TEST_F(EndToEnd, QueuedJobsWithTheSameSeedSoundTheSameAndAnotherSeedDiffers)
{
    connect(*processor);
    emulator.setPendingPolls(1);
    const auto view = processor->view();
    std::vector<velto::GenerationRequest> requests;
    // Pads 0 and 1 share a seed and pad 2 is one higher, with prompt, length and type equal, so
    // the seed is the only generation setting that differs.
    const int64_t seeds[] = {4242, 4242, 4243};
    for (int pad = 0; pad < 3; ++pad)
    {
        auto settings = view.kit.pads[(size_t)pad];
        settings.prompt = "bright tom";
        settings.seconds = 1.0;
        settings.trackType = velto::TrackType::SFX;
        requests.push_back({pad, settings, seeds[pad], velto::GenerationDestination::fill});
    }
    ASSERT_TRUE(processor->queueGenerations(requests).wasOk());
    ASSERT_TRUE(eventually([&] { return processor->view().jobs.empty(); })) << processor->view().status;
    // An empty job list need not mean the worker is idle, so it is flushed before the state is
    // read.
    processor->flushWorker();
    EXPECT_EQ(emulator.submissionCount(), 3);

    juce::MemoryBlock state;
    processor->getStateInformation(state);
    velto::Kit saved;
    ASSERT_TRUE(velto::decodeKit(state.getData(), state.getSize(), saved, nullptr).wasOk());
    std::shared_ptr<const velto::DecodedAudio> audio[3];
    for (int pad = 0; pad < 3; ++pad)
    {
        const auto& layer = saved.pads[(size_t)pad].sound();
        EXPECT_EQ(layer.seed, seeds[pad]); // the seed the emulator's header named
        EXPECT_EQ(layer.prompt, "bright tom");
        ASSERT_TRUE(layer.wav.decoded(audio[pad]).wasOk());
        ASSERT_NE(audio[pad], nullptr);
    }
    // Compares sample bits exactly, without tolerance. The sizes are checked first because the
    // byte count comes from the first buffer and could overrun a shorter second one.
    const auto same = [](const velto::DecodedAudio& a, const velto::DecodedAudio& b)
    {
        if (a.audio.getNumSamples() != b.audio.getNumSamples() ||
            a.audio.getNumChannels() != b.audio.getNumChannels())
            return false;
        for (int channel = 0; channel < a.audio.getNumChannels(); ++channel)
            if (std::memcmp(a.audio.getReadPointer(channel), b.audio.getReadPointer(channel),
                            sizeof(float) * (size_t)a.audio.getNumSamples()) != 0)
                return false;
        return true;
    };
    EXPECT_TRUE(same(*audio[0], *audio[1]));
    // Guards the check above, which would also pass if every request returned the same audio.
    EXPECT_FALSE(same(*audio[0], *audio[2]));
}

} // namespace
