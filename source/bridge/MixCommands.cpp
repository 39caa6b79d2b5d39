// Mixing and MIDI: playing pads and notes, the mix controls with their host gestures, a pad's note, and MIDI
// learn.

#include "bridge/BridgeCommands.h"
#include "bridge/EditorViews.h"

namespace velto::commands
{

using namespace fields;
using juce::Result;

juce::var learnPendingNote(Session& session)
{
    // A void var tells the page that no note is waiting. Otherwise the answer names the pad being
    // learned, the other pad and the note they clash over.
    const auto clash = session.gestures.learnPendingNote();
    return clash ? views::learnClash(clash->pad, clash->otherPad, clash->note) : juce::var();
}

void addMixCommands(Table& table)
{
    table.add(
        "trigger", [](Fields& f) { return std::tuple{f.padIndex()}; },
        [](Session& session, int index)
        {
            session.processor.triggerPad(index);
            return Result::ok();
        });
    table.add(
        "mapNote",
        [](Fields& f) {
            return std::tuple{f.padIndex(), f.note()};
        },
        [](Session& session, int index, int note)
        {
            // The processor takes a whole pad, so the note is changed in a copy of the current
            // one. Starting from a fresh Pad would reset its other settings.
            auto pad = session.processor.view().kit.pads[(size_t)index];
            pad.note = note;
            session.processor.editPad(index, pad);
            return Result::ok();
        });
    // The range begins at -1, which names no pad, so this field cannot use padIndex, the usual
    // reader for a pad.
    table.add(
        "learn", [](Fields& f) { return std::tuple{(int)f.integer("index", -1, numPads - 1)}; },
        [](Session& session, int index)
        {
            session.gestures.learn(index);
            return Result::ok();
        });

    // Both commands are registered, and a release is still read and its note checked, so the page
    // can send matching pairs.
    for (const bool on : {true, false})
        table.add(
            on ? "noteOn" : "noteOff", [](Fields& f) { return std::tuple{f.note()}; },
            [on](Session& session, int note)
            {
                // A release sounds nothing: pads play their samples out.
                if (on)
                    session.processor.playNote(note);
                return Result::ok();
            });

    // The master volume has no index or control.
    using Phase = EditorGestures::Phase;
    const auto mix = [&table](const char* type, bool master, Phase phase)
    {
        table.add(
            type,
            [master, phase](Fields& f)
            {
                // These defaults stand in for the master volume, and the handler ignores both. The
                // control still matters to the parser: because it stays at gainDb, the master
                // value is read below with the gain limits.
                int index = 0;
                auto control = PadControl::gainDb;
                if (!master)
                {
                    index = f.padIndex();
                    control = f.choice("control", padControls);
                }
                // The start and end of a gesture carry no value, so this 0 is only a filler there.
                float value = 0.0f;
                if (phase == Phase::value)
                {
                    // Each control uses the same "value" field, and the control decides how it is
                    // read. Pan runs from -1 to 1, decay arrives as a control position that
                    // decayFromControl converts, and the controls not named here are switches sent
                    // as booleans and stored as 1 or 0. A new numeric control needs its own
                    // branch, or it would be read as a switch.
                    if (control == PadControl::gainDb)
                        value = (float)f.number("value", limits::minGainDb, limits::maxGainDb);
                    else if (control == PadControl::pan)
                        value = (float)f.number("value", -1.0, 1.0);
                    else if (control == PadControl::tune)
                        value = (float)f.number("value", limits::minTune, limits::maxTune);
                    else if (control == PadControl::decay)
                        value = (float)decayFromControl(f.number("value", 0.0, limits::maxDecayMs));
                    else
                        value = f.boolean("value") ? 1.0f : 0.0f;
                }
                return std::tuple{index, control, value};
            },
            [master, phase](Session& session, int index, PadControl control, float value)
            {
                if (master)
                    session.gestures.master(phase, value);
                else
                    session.gestures.pad(index, control, phase, value);
                return Result::ok();
            });
    };
    // The page brackets its value messages with a start and an end: the mix commands name a pad
    // and a control, while the gain commands act on the master volume.
    mix("mixStart", false, Phase::start);
    mix("mixEnd", false, Phase::end);
    mix("mix", false, Phase::value);
    mix("gainStart", true, Phase::start);
    mix("gainEnd", true, Phase::end);
    mix("gain", true, Phase::value);
}

} // namespace velto::commands
