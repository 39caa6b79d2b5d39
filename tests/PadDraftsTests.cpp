#include "Eventually.h"
#include "PartsHarness.h"
#include "TempFolder.h"
#include "TestKit.h"
#include "TestProcessor.h"
#include "TestWav.h"

#include <gtest/gtest.h>

using velto::test::eventually;

namespace
{

// The draft part among the others, driven directly as the generation and the kit library drive it.
class PadDrafts : public ::testing::Test
{
protected:
    velto::EditorView view() const { return parts.view(); }

    // A finished take of `frames` frames for `pad`, as a poll hands it over.
    void adoptTake(int pad, int frames)
    {
        velto::Pad take;
        take.prompt = "dusty kick";
        velto::test::soundLayer(take).wav = velto::test::constantWav(0.25f, frames);
        std::shared_ptr<const velto::PreviewAudio> decoded;
        ASSERT_TRUE(velto::PreviewPlayer::decode(take.sound().wav, decoded).wasOk());
        const velto::MutexLock lock(parts.session.mutex());
        parts.drafts.adoptTakeLocked(pad, std::move(take), decoded, false, {}, {});
    }

    // Puts a sample on `pad` the way a loaded kit does.
    void loadSample(int pad)
    {
        velto::Kit kit;
        velto::test::soundLayer(kit.pads[(size_t)pad]).wav = velto::test::constantWav(0.5f, 960);
        parts.worker.enqueue([this, kit] { ASSERT_TRUE(parts.library.apply(kit, {}).wasOk()); });
        parts.worker.flush();
    }

    juce::Array<juce::File> outtakes() const
    {
        return parts.storage.outtakesFolder().findChildFiles(juce::File::findFiles, false, "*.wav");
    }

    velto::test::TempFolder folder;
    velto::test::ProcessorParts parts{folder.dir, velto::test::offlineTransport()};
};

TEST_F(PadDrafts, AResultGoesToTheOpenDraftOfItsPadOrOpensOneOfItsOwn)
{
    juce::String resumed;
    {
        const velto::MutexLock lock(parts.session.mutex());
        resumed = parts.drafts.openForResultLocked(3);
        EXPECT_TRUE(resumed.isNotEmpty());
        EXPECT_EQ(parts.drafts.openForResultLocked(3), resumed); // the same draft collects it again
    }

    // The editor opening that pad adopts the draft under its own id, with the take it got meanwhile.
    adoptTake(3, 4800);
    parts.drafts.begin(3, "editor");
    parts.worker.flush();
    auto v = view();
    EXPECT_EQ(v.draft.id, "editor");
    EXPECT_EQ(v.draft.index, 3);
    EXPECT_TRUE(v.draft.hasCandidate);
    EXPECT_EQ(v.draft.revision, 1);
    const auto take = parts.draftAudio.waveform("editor", true);
    ASSERT_TRUE(take.has_value());
    EXPECT_EQ(take->audio->audio.getNumSamples(), 4800);
    EXPECT_EQ(take->revision, 1);
    EXPECT_FALSE(parts.draftAudio.waveform(resumed, true).has_value());

    // While another pad is open, no draft collects a result for pad 3: it waits for its pad instead, with the
    // open draft untouched.
    parts.drafts.begin(5, "other");
    {
        const velto::MutexLock lock(parts.session.mutex());
        EXPECT_TRUE(parts.drafts.openForResultLocked(3).isEmpty());
    }
    adoptTake(3, 1200);
    v = view();
    EXPECT_EQ(v.draft.id, "other");
    EXPECT_FALSE(v.draft.hasCandidate);
    EXPECT_TRUE(v.takeWaiting[3]);
}

TEST_F(PadDrafts, ATakeWithNoEditorOpenWaitsInADraftThatDecodesThePadsSample)
{
    loadSample(2);
    adoptTake(2, 2400);
    parts.worker.flush();

    const auto v = view();
    EXPECT_TRUE(v.draft.id.isNotEmpty());
    EXPECT_EQ(v.draft.index, 2);
    EXPECT_TRUE(v.draft.hasCandidate);
    EXPECT_TRUE(v.draft.audioReady);
    const auto saved = parts.draftAudio.waveform(v.draft.id, false);
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->audio->audio.getNumSamples(), 960);
    EXPECT_EQ(saved->revision, 0);

    // A second take replaces the first and moves the revision on, so requests for the first are stale.
    adoptTake(2, 1200);
    EXPECT_EQ(view().draft.revision, 2);
    EXPECT_EQ(parts.draftAudio.waveform(v.draft.id, true)->audio->audio.getNumSamples(), 1200);
}

// A paid take that arrived with no editor open survives the user opening other pads first, is shown as
// waiting on its pad, and is adopted by its own pad's editor; a new kit lets it go through retention.
TEST_F(PadDrafts, ATakeWaitingForItsPadSurvivesOpeningOtherPads)
{
    adoptTake(2, 2400);
    parts.worker.flush();
    EXPECT_FALSE(view().takeWaiting[2]) << "held by the open resumed draft, not yet waiting";

    parts.drafts.begin(5, "other");
    parts.worker.flush();
    auto v = view();
    EXPECT_EQ(v.draft.id, "other");
    EXPECT_FALSE(v.draft.hasCandidate);
    for (int pad = 0; pad < velto::numPads; ++pad)
        EXPECT_EQ(v.takeWaiting[(size_t)pad], pad == 2) << pad;

    // Further pads come and go; the take still waits.
    parts.drafts.close("other");
    parts.drafts.begin(6, "third");
    parts.drafts.close("third");
    parts.worker.flush();
    EXPECT_TRUE(view().takeWaiting[2]);

    parts.drafts.begin(2, "its own");
    parts.worker.flush();
    v = view();
    EXPECT_EQ(v.draft.id, "its own");
    EXPECT_TRUE(v.draft.hasCandidate);
    EXPECT_TRUE(v.draft.audioReady);
    EXPECT_FALSE(v.takeWaiting[2]);
    const auto take = parts.draftAudio.waveform("its own", true);
    ASSERT_TRUE(take.has_value());
    EXPECT_EQ(take->audio->audio.getNumSamples(), 2400);

    // Once the user discards it explicitly, it is gone, also after the panel closes.
    parts.drafts.discardTake("its own");
    parts.drafts.close("its own");
    parts.worker.flush();
    EXPECT_FALSE(view().draft.hasCandidate);
    EXPECT_FALSE(view().takeWaiting[2]);

    // Another kit lets a waiting take go (the page confirms first).
    adoptTake(4, 1200);
    parts.drafts.begin(0, "elsewhere");
    parts.worker.flush();
    ASSERT_TRUE(view().takeWaiting[4]);
    parts.worker.enqueue([this] { ASSERT_TRUE(parts.library.apply(velto::Kit(), {}).wasOk()); });
    parts.worker.flush();
    EXPECT_FALSE(view().takeWaiting[4]);
}

TEST_F(PadDrafts, OnlyTheOpenUnsavedDraftMayAskForATake)
{
    parts.drafts.begin(1, "open");
    parts.worker.flush();
    {
        const velto::MutexLock lock(parts.session.mutex());
        EXPECT_TRUE(parts.drafts.acceptsTakeLocked("open"));
        EXPECT_FALSE(parts.drafts.acceptsTakeLocked(""));
        EXPECT_FALSE(parts.drafts.acceptsTakeLocked("closed"));
    }

    // While its save waits on the worker.
    {
        std::promise<void> gate;
        parts.worker.enqueue([held = gate.get_future().share()] { held.wait(); });
        parts.drafts.save("open", velto::SaveSection::clear, {});
        {
            const velto::MutexLock lock(parts.session.mutex());
            EXPECT_FALSE(parts.drafts.acceptsTakeLocked("open"));
        }
        gate.set_value();
        parts.worker.flush();
    }

    // Once saved.
    EXPECT_TRUE(view().draft.saved);
    const velto::MutexLock lock(parts.session.mutex());
    EXPECT_FALSE(parts.drafts.acceptsTakeLocked("open"));
}

TEST_F(PadDrafts, ANewKitDropsTheDraftButItsUnsavedTakeStillReachesTheOuttakes)
{
    parts.drafts.begin(1, "open");
    parts.worker.flush();
    ASSERT_TRUE(eventually([&] { return !view().draft.id.isEmpty(); }));

    // The take arrives and the kit is replaced before any retention pass has seen it.
    parts.worker.enqueue(
        [this]
        {
            velto::Pad take;
            velto::test::soundLayer(take).wav = velto::test::constantWav(0.25f, 480);
            const velto::MutexLock lock(parts.session.mutex());
            parts.drafts.adoptTakeLocked(1, take, nullptr, false, {}, {});
            parts.drafts.dropLocked();
        });
    parts.worker.flush();

    EXPECT_TRUE(view().draft.id.isEmpty());
    EXPECT_FALSE(parts.draftAudio.waveform("open", true).has_value());
    EXPECT_TRUE(parts.draftAudio.previewState().draftId.isEmpty());
    ASSERT_TRUE(eventually([&] { return outtakes().size() == 1; }));
}

} // namespace

// A panel closed with an unsaved take, as a host closes the editor window: the take waits for its pad, and
// its next opening shows it again, its title proposed from the prompt.
TEST_F(PadDrafts, ClosingThePanelKeepsItsTakeWaitingForItsPad)
{
    parts.drafts.begin(4, "panel");
    parts.worker.flush();
    adoptTake(4, 2400);
    EXPECT_EQ(view().draft.candidateTitle, "Dusty kick");

    parts.drafts.close("panel");
    parts.worker.flush();
    auto v = view();
    EXPECT_TRUE(v.draft.id.isEmpty());
    EXPECT_TRUE(v.takeWaiting[4]);

    parts.drafts.begin(4, "again");
    parts.worker.flush();
    v = view();
    EXPECT_TRUE(v.draft.hasCandidate);
    ASSERT_TRUE(parts.draftAudio.waveform("again", true).has_value());
    EXPECT_EQ(parts.draftAudio.waveform("again", true)->audio->audio.getNumSamples(), 2400);

    parts.drafts.save("again", velto::SaveSection::generate, {});
    parts.worker.flush();
    const velto::MutexLock lock(parts.session.mutex());
    EXPECT_EQ(parts.session.kitLocked().pads[4].title, "Dusty kick");
    EXPECT_EQ(parts.session.kitLocked().pads[4].sound().wav.getSize(),
              velto::test::constantWav(0.25f, 2400).getSize());
}

TEST(TitleFromPrompt, TakesThePromptsFirstWords)
{
    const std::pair<const char*, const char*> cases[] = {
        {"punchy analog kick with a long tail", "Punchy analog kick"},
        {"  808, deep; sub! boom", "808 deep sub"},
        {"", ""},
        {" ,;. ", ""},
        {"supercalifragilisticexpialidocious-and-then-some snare", "Supercalifragilisticexpialidocio"},
    };
    for (const auto& [prompt, title] : cases)
        EXPECT_EQ(velto::titleFromPrompt(prompt), title) << prompt;
}
