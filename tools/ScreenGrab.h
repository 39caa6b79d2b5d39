#pragma once

#include <juce_graphics/juce_graphics.h>

struct _XDisplay; // Xlib's Display, kept out of this header: Xlib's macros break the headers that follow it

namespace velto
{

// What the X screen shows in `area` (clipped to the screen), windows of other processes (the web view)
// included; an invalid image when nothing of it is on screen or the server refuses.
juce::Image grabScreen(_XDisplay* display, juce::Rectangle<int> area);

// Writes `image` as a PNG that replaces `file` in one step; false when the image is invalid or writing fails.
bool writePng(const juce::Image& image, const juce::File& file);

} // namespace velto
