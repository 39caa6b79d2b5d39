#pragma once

#include "editor/PointerEvent.h"
#include "model/Done.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <memory>

namespace velto
{

class WebView;

// Drags a sample out of the editor as a WAV file. The page cannot start a system file drag, and the WAV does
// not exist until the drag begins, so the page arms this source while it handles a left-button press; once
// the pointer has moved 5 points from the press, the source asks for the WAV and, if the button is still held
// when it is ready, starts a copy drag of that file from the held press. Message thread only, except the
// preparation's completion, which may be called from any thread.
class SampleDragSource
{
public:
    // Produces the WAV: calls `completion` once, from any thread, with the file, or with a failure whose
    // message the page shows (success without a file ends the gesture quietly). `cancelled` is raised when
    // the gesture ends first.
    using Prepare =
        std::function<void(std::shared_ptr<std::atomic<bool>> cancelled, Done<juce::File> completion)>;

    static constexpr const char* refusedMessage = "Could not start the sample drag. Try again.";

    // What the source needs from the window system around the view it drags from.
    class Platform
    {
    public:
        using Event = PointerEvent;

        using Post = std::function<void(std::function<void()>)>;

        virtual ~Platform() = default;
        // Left-button presses, motion while the button is held, and releases go to `handler`.
        virtual void setHandler(std::function<void(const Event&)> handler) = 0;
        // Stops the reports and forgets the view: afterwards it is never showing.
        virtual void detach() = 0;
        virtual bool isShowing() const = 0;
        virtual bool isLeftButtonDown() const = 0;
        // While captured, the page sees no motion of the held press.
        virtual void setMotionCaptured(bool captured) = 0;
        // A single-file copy drag from the held press. `started` is called once with whether it began, now or
        // later; `ended` once when a begun drag ends, by which time the view has been handed the release the
        // drag swallowed.
        virtual void startFileDrag(const juce::File& file, std::function<void(bool started)> started,
                                   std::function<void(juce::Point<int> endOnScreen)> ended) = 0;
        // Runs a call later on the message thread; the returned function may be called from any thread and
        // outlive the platform.
        virtual Post poster() = 0;
    };

    // Drags from the editor's web view.
    explicit SampleDragSource(WebView& view);
    explicit SampleDragSource(std::unique_ptr<Platform> platform);
    // A running drag keeps the implementation until the drag ends; an armed call is dropped unanswered.
    ~SampleDragSource();

    // Called while the page handles a press. When a press in the view is held and the source is not armed
    // yet, stores the callbacks: `done` later reports the outcome once (success when the drag began or the
    // gesture ended quietly), `started` is told once when the drag has begun. Otherwise `done` answers
    // success at once.
    void arm(Prepare prepare, Done<> done, std::function<void()> started);

private:
    class Impl;
    std::shared_ptr<Impl> impl;

    JUCE_DECLARE_NON_COPYABLE(SampleDragSource)
};

} // namespace velto
