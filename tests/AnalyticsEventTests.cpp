/*
 * Pins the names of some events and the values that Details starts with.
 */
#include "services/Analytics.h"

#include <gtest/gtest.h>

using velto::Analytics;

TEST(AnalyticsEvents, NamesAndDefaults)
{
    EXPECT_EQ(Analytics::eventName(Analytics::editorOpened), "editor_opened");
    EXPECT_EQ(Analytics::eventName(Analytics::generationCancelled), "generation_cancelled");
    EXPECT_EQ(Analytics::eventName(Analytics::sampleDragStarted), "sample_drag_started");
    EXPECT_EQ(Analytics::eventName(Analytics::midiLearnStarted), "midi_learn_started");
    EXPECT_EQ(Analytics::eventName(Analytics::tourDismissed), "tour_dismissed");
    // A number that belongs to no event gives an empty name instead of failing.
    EXPECT_EQ(Analytics::eventName(15), "");
    EXPECT_EQ(Analytics::eventName(-1), "");

    // The zeros have meanings when an event is built: stage 0 is reported as "submission" and
    // source 0 as "preset".
    const Analytics::Details details{};
    EXPECT_TRUE(details.generationId.isEmpty());
    EXPECT_EQ(details.trackType, velto::TrackType::Instrument);
    EXPECT_EQ(details.requestedSeconds, 0);
    EXPECT_FALSE(details.restored || details.canResume || details.replay);
    EXPECT_EQ(details.stage, 0);
    EXPECT_EQ(details.source, 0);
}
