#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace velto
{

// Opens a web address, document or folder with the desktop's opener (`xdg-open`) and reports whether it
// opened. The framework's own opener reports only that a shell started, so a missing or failing opener looked
// like success. The opener runs and is waited for off the message thread; `opened` runs on the message
// thread. An opener still running after a few seconds has handed the target to a program that stays open (a
// browser started by it), which counts as opened.
namespace desktop
{
using Opened = std::function<void(bool opened)>;

void open(const juce::String& target, Opened opened);

// How long an opener may run before it counts as opened.
constexpr int settleMilliseconds = 5000;
} // namespace desktop

} // namespace velto
