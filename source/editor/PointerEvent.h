#pragma once

#include <juce_graphics/juce_graphics.h>

namespace velto
{

// A report of the left button from the page area, ahead of the page: presses, motion only while the button
// is held, and releases.
struct PointerEvent
{
    enum class Kind
    {
        press,
        motion,
        release
    };
    Kind kind;
    juce::Point<int> position; // in the view's coordinates
    bool inside = true;        // the position lies within the view
};

} // namespace velto
