/*
 * Checks SessionState, which holds the live kit, the mix it was loaded or saved with, the preset
 * file and the status message. The tests load a kit with replacedLocked, record its mix with
 * loadedMixLocked, and then ask whether a given current mix makes the session dirty, what a save
 * records, and what the editor's view receives. The current master and pad mix are passed in by
 * the caller on each question. Methods ending in Locked are called with the session's mutex held.
 */
#include "TestKit.h"
#include "TestWav.h"
#include "processor/SessionState.h"

#include <gtest/gtest.h>

using velto::SessionState;

namespace
{

// A session whose host notices are counted.
struct Session
{
    // Declared before the state so that it is initialised before the callback can count into it.
    // The callback captures this, so a copied Session would go on counting in the original.
    int notices = 0;
    SessionState state{[this] { ++notices; }, juce::AudioProcessor::wrapperType_Undefined, nullptr};
};

// Gathers the mixer fields of each pad in the form dirtyLocked and describeLocked take. The master
// gain is no part of it and travels separately.
SessionState::Mix mixOf(const velto::Kit& kit)
{
    SessionState::Mix mix{};
    for (size_t pad = 0; pad < mix.size(); ++pad)
        mix[pad] = {kit.pads[pad].gainDb, kit.pads[pad].pan, kit.pads[pad].mute, kit.pads[pad].solo};
    return mix;
}

// Sets each kind of mixer value on a different pad, so a value that is lost or lands on the wrong
// pad shows up.
velto::Kit mixedKit()
{
    velto::Kit kit;
    kit.gainDb = -3.0f;
    kit.pads[1].gainDb = -12.0f;
    kit.pads[2].pan = 0.25f;
    kit.pads[5].mute = true;
    kit.pads[6].solo = true;
    return kit;
}

TEST(SessionState, APadTakesSettingsOnlyWithANoteNoOtherPadPlays)
{
    Session session;
    // Declared after the session, so it is released before the mutex it holds is destroyed.
    const velto::MutexLock lock(session.state.mutex());
    const auto& kit = session.state.kitLocked();
    const auto withNote = [&](int note)
    {
        velto::Pad pad;
        pad.note = note;
        return pad;
    };
    velto::Pad loud;
    loud.gainDb = 12.0f;

    struct Case
    {
        const char* name;
        int pad;
        velto::Pad settings;
        juce::String error; // empty: accepted
    };
    // Both ends of the index range are tried, -1 and numPads itself, one past the last index. The
    // note at index 3 is refused for index 0 but accepted for index 3, since a pad must not clash
    // with itself.
    const Case cases[] = {
        {"below the first pad", -1, withNote(kit.pads[0].note), "Invalid pad."},
        {"past the last pad", velto::numPads, withNote(100), "Invalid pad."},
        {"settings the kit refuses", 0, loud, "Invalid pad mixer settings."},
        {"another pad's note", 0, withNote(kit.pads[3].note), "That MIDI note is assigned to pad 4."},
        {"the pad's own note", 3, withNote(kit.pads[3].note), ""},
        {"a free note", 7, withNote(100), ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto checked = session.state.checkPadLocked(c.pad, c.settings);
        EXPECT_EQ(checked.wasOk(), c.error.isEmpty());
        EXPECT_EQ(checked.getErrorMessage(), c.error);
    }
}

TEST(SessionState, TheKitIsDirtyOnlyOnceItOrItsMixMovedPastTheParametersSteps)
{
    const auto base = mixedKit();
    struct Case
    {
        const char* name;
        // A plain function pointer is enough because the lambdas in the table capture nothing;
        // they reach the values only through their parameters.
        void (*change)(float& master, SessionState::Mix& mix, SessionState& state);
        bool dirty;
    };
    // The small changes must pass as rounding and the larger ones count as edits: a master of -3
    // dB stays clean at -2.9995 and is dirty at -2.9, and a pan of 0.25 stays clean at 0.25005 and
    // is dirty at 0.251.
    const Case cases[] = {
        {"as loaded", [](float&, SessionState::Mix&, SessionState&) {}, false},
        {"master within a step", [](float& m, SessionState::Mix&, SessionState&) { m += 0.0005f; }, false},
        {"master moved", [](float& m, SessionState::Mix&, SessionState&) { m += 0.1f; }, true},
        {"pad volume within a step",
         [](float&, SessionState::Mix& x, SessionState&) { x[1].gainDb += 0.0005f; }, false},
        {"pad volume moved", [](float&, SessionState::Mix& x, SessionState&) { x[7].gainDb -= 0.1f; }, true},
        {"pan within a step", [](float&, SessionState::Mix& x, SessionState&) { x[2].pan += 0.00005f; },
         false},
        {"pan moved", [](float&, SessionState::Mix& x, SessionState&) { x[2].pan += 0.001f; }, true},
        {"unmuted", [](float&, SessionState::Mix& x, SessionState&) { x[5].mute = false; }, true},
        {"soloed", [](float&, SessionState::Mix& x, SessionState&) { x[0].solo = true; }, true},
        {"pad edited", [](float&, SessionState::Mix&, SessionState& s) { s.changedLocked(); }, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh session for each row, as the edit marked by changedLocked would otherwise carry
        // over into later rows.
        Session session;
        const velto::MutexLock lock(session.state.mutex());
        session.state.replacedLocked(base, juce::File("/kits/Drums.veltokit"));
        session.state.loadedMixLocked(mixOf(base));

        // Starts from exactly what was loaded, so the row's change is the only difference that
        // dirtyLocked can see.
        auto master = base.gainDb;
        auto mix = mixOf(base);
        c.change(master, mix, session.state);
        EXPECT_EQ(session.state.dirtyLocked(master, mix), c.dirty);
    }
}

TEST(SessionState, SavingRecordsTheSavedMixAndNamesButLeavesTheLiveKitsJob)
{
    Session session;
    const velto::MutexLock lock(session.state.mutex());
    auto live = mixedKit();
    velto::test::soundLayer(live.pads[0]).wav = velto::test::constantWav(0.5f, 480);
    velto::test::onePending(live).pad = 0;
    velto::test::onePending(live).id = "job";
    session.state.replacedLocked(live, {});
    session.state.loadedMixLocked(mixOf(live));
    // Marks an edit before the save, so the clean result below also shows that saving clears it.
    session.state.changedLocked();

    // What a save writes: the live kit with the current mix, renamed, without the paid job.
    auto saved = live;
    saved.title = "Saved";
    saved.description = "Kept.";
    // Master and pan are moved away from the live kit, so the checks can tell whether the saved
    // mix or the earlier one is the new baseline.
    saved.gainDb = 0.0f;
    saved.pads[3].pan = -0.5f;
    saved.pending = {};
    const juce::File file("/kits/Saved.veltokit");
    session.state.savedLocked(saved, file);

    EXPECT_FALSE(session.state.dirtyLocked(saved.gainDb, mixOf(saved)));
    EXPECT_TRUE(
        session.state.dirtyLocked(live.gainDb, mixOf(live))); // the mix loaded before no longer counts
    const auto& kit = session.state.kitLocked();
    EXPECT_EQ(kit.title, "Saved");
    EXPECT_EQ(kit.description, "Kept.");
    EXPECT_EQ(velto::test::firstPending(kit).id, "job"); // the host state still carries the paid job
    // The live kit must go on using the same sample bytes, not a second copy of them.
    EXPECT_TRUE(kit.pads[0].sound().wav.sharesBytesWith(live.pads[0].sound().wav));
    EXPECT_EQ(session.state.presetFileLocked(), file);

    velto::EditorView view;
    session.state.describeLocked(view, saved.gainDb, mixOf(saved));
    // The first save in a new session, so the count stands at 1.
    EXPECT_EQ(view.presetSaveId, 1u);
    EXPECT_EQ(view.presetFile, file);
    EXPECT_EQ(session.notices, 0); // telling the host is the caller's
}

TEST(SessionState, TheViewCarriesTheLiveMixAndNoSamples)
{
    Session session;
    auto kit = mixedKit();
    velto::test::soundLayer(kit.pads[4]).wav = velto::test::constantWav(0.5f, 480);
    kit.pads[4].title = "Snare";
    velto::test::soundLayer(kit.pads[4]).trimStartFrame = 10;
    velto::test::onePending(kit).id = "job";
    // The pending job gets a sample of its own, so the view has two places from which audio must
    // be left out.
    velto::test::soundLayer(velto::test::onePending(kit).settings).wav = velto::test::constantWav(0.5f, 480);

    auto live = mixOf(kit);
    // Differs from the kit's own mix, as does the master of -1 dB against the kit's -3 dB. The
    // view must show these values, and they are also what makes it dirty.
    live[4].gainDb = -20.0f;
    live[4].solo = true;

    velto::EditorView view;
    {
        const velto::MutexLock lock(session.state.mutex());
        session.state.replacedLocked(kit, {});
        session.state.loadedMixLocked(mixOf(kit));
        session.state.describeLocked(view, -1.0f, live);
    }
    session.state.setStatus("Pad saved.", velto::StatusKind::success);

    for (size_t pad = 0; pad < (size_t)velto::numPads; ++pad)
    {
        SCOPED_TRACE(pad);
        EXPECT_TRUE(view.kit.pads[pad].sound().wav.isEmpty());
        // The view holds no samples, so this flag is what still tells a pad with a sound from an
        // empty one.
        EXPECT_EQ(view.populated[pad], pad == 4);
        EXPECT_EQ(view.kit.pads[pad].gainDb, live[pad].gainDb);
        EXPECT_EQ(view.kit.pads[pad].solo, live[pad].solo);
    }
    EXPECT_TRUE(velto::test::firstPending(view.kit).id.isEmpty());
    EXPECT_TRUE(velto::test::firstPending(view.kit).settings.sound().wav.isEmpty());
    EXPECT_EQ(view.kit.pads[4].title, "Snare");
    EXPECT_EQ(view.kit.pads[4].sound().trimStartFrame, 10);
    EXPECT_EQ(view.kit.gainDb, -1.0f);
    EXPECT_TRUE(view.dirty);

    const auto status = session.state.statusMessage();
    EXPECT_EQ(status.text, "Pad saved.");
    // The view was described before the status was set, so the new message must be exactly one id
    // ahead; an editor comparing the two can tell that it is new.
    EXPECT_EQ(status.id, view.statusId + 1);
}

} // namespace
