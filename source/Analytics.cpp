/*
 * Turns an event number into its name by table position, from 0 for editor_opened to 14 for
 * tour_dismissed.
 */
#include "Analytics.h"

namespace velto
{

juce::String Analytics::eventName(int event)
{
    // Inserting or reordering names shifts the numbers of those after them.
    static constexpr const char* names[] = {"editor_opened",    "generation_started", "generation_ready",
                                            "generation_error", "generation_resumed", "generation_cancelled",
                                            "sample_accepted",  "sample_trimmed",     "sample_drag_started",
                                            "kit_saved",        "kit_loaded",         "midi_learn_started",
                                            "tour_started",     "tour_completed",     "tour_dismissed"};
    // Negative or too large numbers give an empty string.
    if (event < 0 || event >= (int)std::size(names))
        return {};
    return names[event];
}

} // namespace velto
