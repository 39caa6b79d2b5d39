/*
 * Turns a held left-button press into a system drag of a file made on demand. Pointer reports and
 * arm() drive one state machine in Impl: a press is recorded, arming stores the callbacks, enough
 * motion queues the preparation, and its file starts the platform's drag. Preparation, its result
 * and the end of the drag pass through the message queue, so the steps behind them check the
 * generation number taken at the press and ignore answers meant for an earlier one. The public
 * class is a thin owner; Impl is shared so that a running drag can outlive it.
 */
#include "editor/SampleDragSource.h"

#include "editor/WebView.h"

#include <cstdint>
#include <optional>
#include <utility>

namespace velto
{

namespace
{

// The editor's web view: its pointer reports stand in for a window's event monitor, and its helper hands
// WebKit the release that a file drag swallowed as the drag ends.
class WebViewPlatform final : public SampleDragSource::Platform, private velto::WebView::PointerListener
{
public:
    // The view stores this object's address, so detach() has to remove it before the object dies.
    // The SafePointer covers the other order, where the view goes first.
    explicit WebViewPlatform(velto::WebView& webView) : view(&webView) { webView.addPointerListener(this); }
    ~WebViewPlatform() override { detach(); }

    void setHandler(std::function<void(const Event&)> eventHandler) override
    {
        handler = std::move(eventHandler);
    }

    // Runs twice in normal use: Impl calls it, then the destructor does. The second time the view
    // is already null and nothing is removed again.
    void detach() override
    {
        handler = nullptr;
        if (auto* webView = view.getComponent())
            webView->removePointerListener(this);
        view = nullptr;
    }

    bool isShowing() const override { return view != nullptr && view->isShowing() && view->isRunning(); }
    bool isLeftButtonDown() const override { return view != nullptr && view->isLeftButtonDown(); }

    void setMotionCaptured(bool captured) override
    {
        if (auto* webView = view.getComponent())
            webView->setPointerMotionCaptured(captured);
    }

    // With the view gone it must still answer false, because Impl is already in its dragging state
    // and ignores pointer events until it hears back.
    void startFileDrag(const juce::File& file, std::function<void(bool)> started,
                       std::function<void(juce::Point<int>)> ended) override
    {
        if (auto* webView = view.getComponent())
            webView->startFileDrag(file, std::move(started), std::move(ended));
        else if (started)
            started(false);
    }

    Post poster() override
    {
        // Captures nothing, so Impl's copy stays valid after this object is destroyed and can be
        // called from a preparation's own thread.
        return [](std::function<void()> call) { juce::MessageManager::callAsync(std::move(call)); };
    }

private:
    void webViewPointer(velto::WebView&, const velto::PointerEvent& event) override
    {
        // The constructor registers the listener before Impl::attach() sets the handler, so a
        // report can find it empty.
        if (!handler)
            return;
        handler(event);
    }

    juce::Component::SafePointer<velto::WebView> view;
    std::function<void(const Event&)> handler;
};

} // namespace

//==============================================================================
class SampleDragSource::Impl : public std::enable_shared_from_this<Impl>
{
public:
    explicit Impl(std::unique_ptr<Platform> windowSystem)
        : platform(std::move(windowSystem)), post(platform->poster())
    {
    }

    // The platform holds a plain pointer back: it is owned here and told to stop before this goes away.
    void attach()
    {
        // This cannot move into the constructor: handle() calls shared_from_this(), which needs a
        // shared_ptr that already owns the object.
        platform->setHandler([this](const Platform::Event& event) { handle(event); });
    }

    // Dropping `done` before the gesture is cleared is what leaves an armed call unanswered. A
    // running drag keeps its state, and finish() resets it later through the reference held by the
    // `ended` callback.
    void detach()
    {
        platform->detach();
        done = nullptr;
        if (state != dragging)
            state = idle;
        clearGesture();
    }

    void arm(Prepare prepareFunction, Done<> doneFunction, std::function<void()> startedFunction)
    {
        // A callback may destroy the SampleDragSource and with it the last outside reference; this
        // one keeps the members valid until the call returns.
        const auto keepAlive = shared_from_this();
        // A non-null `cancelled` marks the source as armed, so a second call during the same
        // gesture goes to the else branch and leaves the first callbacks in place.
        if ((state == pressed || state == preparing) && pressPosition && cancelled == nullptr &&
            platform->isLeftButtonDown())
        {
            prepare = std::move(prepareFunction);
            done = std::move(doneFunction);
            started = std::move(startedFunction);
            cancelled = std::make_shared<std::atomic<bool>>(false);
            platform->setMotionCaptured(true);
            // Motion is recorded from the press on, armed or not, so the pointer may already be
            // past the threshold; this starts without waiting for another report.
            queueStart();
        }
        else if (doneFunction)
            doneFunction(juce::Result::ok());
    }

private:
    // A press inside a showing view leads from idle to pressed, crossing the threshold while armed
    // to preparing, and the drag request to dragging. A release before the request, a refusal, an
    // abandoned gesture or the end of the drag leads back to idle.
    enum State
    {
        idle = 0,
        pressed = 1,
        preparing = 2,
        dragging = 3
    };

    static constexpr int threshold = 5;

    void handle(const Platform::Event& event)
    {
        // A running drag owns the pointer; nothing may disturb it. A release reported before the window
        // system answered the drag request means the button was already up when it was asked.
        if (state == dragging)
        {
            if (!dragBegun && event.kind == Platform::Event::Kind::release)
                releasedBeforeStart = true;
            return;
        }
        const auto keepAlive = shared_from_this();
        switch (event.kind)
        {
        case Platform::Event::Kind::press:
            // A press always ends any earlier arming.
            state = idle;
            clearGesture();
            complete({});
            if (event.inside && platform->isShowing())
            {
                state = pressed;
                // Calls still queued for the previous press carry the old number. Without the
                // increment, a quick second press would let them act on the new gesture.
                ++generation;
                pressPosition = event.position;
            }
            break;
        case Platform::Event::Kind::release:
            state = idle;
            clearGesture();
            complete({});
            break;
        case Platform::Event::Kind::motion:
            if (pressPosition)
            {
                lastDrag = event.position;
                queueStart();
            }
            break;
        }
    }

    void queueStart()
    {
        if (cancelled == nullptr || !pressPosition || !lastDrag || state != pressed)
            return;
        const auto offset = *lastDrag - *pressPosition;
        // Compares squares to avoid a root: an offset of (3, 4) gives 25, which is not below 25,
        // so it starts; (4, 2) gives 20 and does not.
        if (offset.x * offset.x + offset.y * offset.y < threshold * threshold)
            return;
        // Set before posting, so further motion reports fail the `pressed` test above and queue no
        // second preparation.
        state = preparing;
        post(
            [weak = weak_from_this(), current = generation]
            {
                if (const auto self = weak.lock())
                    self->prepareFile(current);
            });
    }

    void prepareFile(std::uint64_t current)
    {
        if (current != generation || (state != pressed && state != preparing) || !prepare)
            return;
        // The release may not have been reported yet, so the button is asked directly. The empty
        // message makes `done` answer success, as for a gesture that ended by itself.
        if (!platform->isShowing() || !platform->isLeftButtonDown())
        {
            abandon({});
            return;
        }
        // Taken out first: a preparation runs at most once per arming.
        const auto run = std::exchange(prepare, nullptr);
        // The completion may run on another thread, so it touches nothing of this object: it uses
        // its own copy of the poster, and the weak pointer is locked only in the posted call.
        run(cancelled,
            [weak = weak_from_this(), deliver = post, current](const juce::Result& result,
                                                               const juce::File& file)
            {
                deliver(
                    [weak, current, file, message = result.getErrorMessage()]
                    {
                        if (const auto self = weak.lock())
                            self->prepared(current, file, message);
                    });
            });
    }

    void prepared(std::uint64_t current, const juce::File& file, const juce::String& message)
    {
        if (current != generation || (state != pressed && state != preparing))
            return;
        // An empty message stands for success here, so success without a file also ends in
        // abandon() but is reported as ok.
        if (message.isNotEmpty() || file == juce::File())
        {
            abandon(message);
            return;
        }
        preparedFile = file;
        start(current);
    }

    void start(std::uint64_t current)
    {
        if (current != generation)
            return;
        // Preparing the file can take a while, so view and button are checked once more just
        // before the drag is requested.
        if (!platform->isShowing() || !pressPosition || !platform->isLeftButtonDown())
        {
            abandon({});
            return;
        }
        if (state != preparing)
            return;
        // Must come before the request: the platform may answer false at once from inside
        // startFileDrag(), and setting the state afterwards would overwrite the idle set by
        // dragStarted().
        state = dragging;
        dragBegun = false;
        releasedBeforeStart = false;
        // `ended` holds the implementation: a drag outlives a closed editor.
        platform->startFileDrag(
            preparedFile,
            [weak = weak_from_this(), current](bool began)
            {
                if (const auto self = weak.lock())
                    self->dragStarted(current, began);
            },
            [self = shared_from_this(), deliver = post, current](juce::Point<int>)
            { deliver([self, current] { self->finish(current); }); });
    }

    void dragStarted(std::uint64_t current, bool began)
    {
        if (began)
        {
            if (current != generation)
                return;
            dragBegun = true;
            // `started` is told before `done` answers. If it destroys the source, detach() has
            // emptied `done` and complete() does nothing.
            if (const auto told = std::exchange(started, nullptr))
                told();
            complete({});
            return;
        }
        if (current == generation)
            state = idle;
        clearGesture();
        // The button came up just as the drag was asked for: the gesture simply ended.
        complete(std::exchange(releasedBeforeStart, false) ? juce::String() : juce::String(refusedMessage));
    }

    // Posted rather than called directly, so pointer reports that come in before it runs are still
    // ignored by handle().
    void finish(std::uint64_t current)
    {
        if (current != generation)
            return;
        clearGesture();
        state = idle;
    }

    void abandon(const juce::String& message)
    {
        state = idle;
        clearGesture();
        complete(message);
    }

    // Swapping the flag out first makes cancellation and the release of the motion capture happen
    // once per arming, and not at all for a press that was never armed. `done` and `state` are
    // left to the caller.
    void clearGesture()
    {
        if (const auto flag = std::exchange(cancelled, nullptr))
        {
            flag->store(true);
            platform->setMotionCaptured(false);
        }
        prepare = nullptr;
        started = nullptr;
        pressPosition.reset();
        lastDrag.reset();
        preparedFile = juce::File();
    }

    // `done` is emptied before the call, so it answers once even if the callback comes back into
    // this object.
    void complete(const juce::String& message)
    {
        if (const auto callback = std::exchange(done, nullptr))
            callback(message.isEmpty() ? juce::Result::ok() : juce::Result::fail(message));
    }

    // Must stay declared before `post`, which the constructor fills by calling this platform.
    std::unique_ptr<Platform> platform;
    Platform::Post post;
    int state = idle;
    bool dragBegun = false, releasedBeforeStart = false;
    std::uint64_t generation = 0;
    juce::File preparedFile;
    Prepare prepare;
    // Shared with the preparation, which can still read the raised flag after the gesture has
    // dropped it here.
    std::shared_ptr<std::atomic<bool>> cancelled;
    Done<> done;
    std::function<void()> started;
    std::optional<juce::Point<int>> pressPosition, lastDrag;
};

//==============================================================================
SampleDragSource::SampleDragSource(velto::WebView& view)
    : SampleDragSource(std::make_unique<WebViewPlatform>(view))
{
}

SampleDragSource::SampleDragSource(std::unique_ptr<Platform> platform)
    : impl(std::make_shared<Impl>(std::move(platform)))
{
    impl->attach();
}

SampleDragSource::~SampleDragSource()
{
    impl->detach();
}

void SampleDragSource::arm(Prepare prepare, Done<> done, std::function<void()> started)
{
    impl->arm(std::move(prepare), std::move(done), std::move(started));
}

} // namespace velto
