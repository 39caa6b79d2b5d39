/*
 * Turns the page's start, value and end messages into balanced begin and end calls on the
 * processor, and gives the next played note to the pad that is learning. One flag per control
 * records whether its touch is open; gesture() alone changes these flags, and the destructor uses
 * them to close what is still held.
 */
#include "bridge/EditorGestures.h"

namespace velto
{

EditorGestures::EditorGestures(VeltoPadsProcessor& processorToUse) : processor(processorToUse) {}

EditorGestures::~EditorGestures()
{
    if (masterOpen)
        gesture("masterGainDb", masterOpen, Phase::end, 0.0f);
    for (int index = 0; index < velto::numPads; ++index)
        for (int kind = 0; kind < 6; ++kind)
            if (padOpen[(size_t)index][(size_t)kind])
                gesture(velto::padParameterId(index, kind), padOpen[(size_t)index][(size_t)kind], Phase::end,
                        0.0f);
}

void EditorGestures::learn(int pad)
{
    if (pad >= 0 && pad != learning)
        processor.trackAnalytics(velto::Analytics::midiLearnStarted, {});
    // The result is dropped on purpose: this empties the pending note, so an earlier one can't be
    // learned.
    processor.takeLastNote(); // only a note played after this is taken
    learning = pad;
}

std::optional<EditorGestures::LearnClash> EditorGestures::learnPendingNote()
{
    // Taken before the check, so a note played while no pad is learning is used up too.
    const int note = processor.takeLastNote();
    if (learning < 0 || note < 0)
        return std::nullopt;

    const auto kit = processor.view().kit;
    std::optional<LearnClash> clash;
    for (int other = 0; other < velto::numPads; ++other)
        if (other != learning && kit.pads[(size_t)other].note == note)
            clash = LearnClash{learning, other, note};
    auto pad = kit.pads[(size_t)learning];
    pad.note = note;
    processor.editPad(learning, pad);
    // Learning ends after one note, even when it clashed.
    learning = -1;
    return clash;
}

void EditorGestures::master(Phase phase, float value)
{
    gesture("masterGainDb", masterOpen, phase, value);
}

void EditorGestures::pad(int index, velto::PadControl control, Phase phase, float value)
{
    if (index < 0 || index >= velto::numPads)
        return;
    gesture(velto::padParameterId(index, control), padOpen[(size_t)index][(size_t)control], phase, value);
}

void EditorGestures::gesture(const juce::String& parameterId, bool& open, Phase phase, float value)
{
    if (phase == Phase::start)
    {
        // A repeated start opens no second touch, so one end is enough.
        if (!open)
            processor.beginMixGesture(parameterId);
        open = true;
        return;
    }
    if (phase == Phase::end)
    {
        if (open)
            processor.endMixGesture(parameterId);
        open = false;
        return;
    }

    // Without an open touch the value gets its own begin and end; within one it only moves the
    // parameter.
    const bool alone = !open;
    if (alone)
        processor.beginMixGesture(parameterId);
    processor.moveMixParameter(parameterId, value);
    if (alone)
        processor.endMixGesture(parameterId);
}

} // namespace velto
