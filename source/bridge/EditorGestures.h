#pragma once

#include "processor/PluginProcessor.h"

#include <array>
#include <optional>

namespace velto
{

// The editor's MIDI learn and its host gestures: which pad learns the next note played, and which mix
// controls the page holds, so that every touch it begins ends, when the editor closes too. Message thread
// only.
class EditorGestures
{
public:
    enum class Phase
    {
        start,
        value,
        end
    };

    // A note learned for `pad` that `otherPad` already plays.
    struct LearnClash
    {
        int pad = -1;
        int otherPad = -1;
        int note = -1;
    };

    explicit EditorGestures(VeltoPadsProcessor& processor);
    // A host must never be left with a touch that never ends.
    ~EditorGestures();

    int learningPad() const noexcept { return learning; }
    // Learning for `pad` (-1 stops it) takes only a note played after this.
    void learn(int pad);
    void stopLearning() noexcept { learning = -1; }
    // Timer tick: hands a note played since "learn" to the learning pad. A note another pad plays is refused
    // (the processor says so) and returned, so that the page can offer to swap the two pads' notes.
    std::optional<LearnClash> learnPendingNote();

    // A value outside a start/end pair is a complete touch of its own.
    void master(Phase phase, float value);
    void pad(int index, PadControl control, Phase phase, float value);

private:
    void gesture(const juce::String& parameterId, bool& open, Phase phase, float value);

    VeltoPadsProcessor& processor;
    int learning = -1;
    bool masterOpen = false;
    std::array<std::array<bool, 6>, numPads> padOpen{};

    JUCE_DECLARE_NON_COPYABLE(EditorGestures)
};

} // namespace velto
