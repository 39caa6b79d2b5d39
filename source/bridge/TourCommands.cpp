// The product tour: its first showing, claimed once per machine, and its analytics, which follow the tour
// from its start to its end.

#include "bridge/BridgeCommands.h"
#include "services/Analytics.h"

namespace velto::commands
{

using namespace fields;
using juce::Result;

// Pairs the events through session.tourActive and session.tourReplay: a start opens the tour, the
// next other event closes it. Started with replay true and completed with replay false, the tour
// is reported both times as a replay.
void addTourCommands(Table& table)
{
    table.add(
        "tourAnalytics",
        [](Fields& f) {
            return std::tuple{f.choice("event", tourEvents), f.boolean("replay")};
        },
        [](Session& session, TourEvent event, bool replay)
        {
            // Refused before any tour state changes.
            if (!session.ready)
                return invalid();

            Analytics::Details details;
            if (event == TourEvent::started)
            {
                // A second start in a running tour is ignored and keeps the first one's replay
                // flag.
                if (session.tourActive)
                    return Result::ok();
                session.tourActive = true;
                session.tourReplay = replay;
                details.replay = session.tourReplay;
                session.processor.trackAnalytics(Analytics::tourStarted, details);
                return Result::ok();
            }
            // An end without a start is answered ok and not tracked.
            if (!session.tourActive)
                return Result::ok();
            // Cleared at the first end, so a completed followed by a dismissed is tracked once, as
            // completed.
            session.tourActive = false;
            details.replay = session.tourReplay; // the replay flag of the start, not of this event
            if (event == TourEvent::completed)
                session.processor.trackAnalytics(Analytics::tourCompleted, details);
            else if (event == TourEvent::dismissed)
                session.processor.trackAnalytics(Analytics::tourDismissed, details);
            return Result::ok();
        });

    table.addFunction("claimProductTour",
                      [](Session& session, const Arguments&, Completion complete)
                      {
                          session.processor.claimProductTour([answer = session.later(std::move(complete))](
                                                                 bool claimed) { answer(claimed); });
                      });
}

} // namespace velto::commands
