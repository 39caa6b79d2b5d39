/*
 * Shows a web page that runs in a helper process, whose window is embedded in this component.
 * Messages to the helper go through send(): before the view first shows they collect in `unsent`,
 * and start() then attaches, sends the create message and replays them in order. Scripts and file
 * drags are filed under request numbers until answered, and fail() answers those still open when
 * the helper or display is lost. updateEmbedding() is where size, visibility and parent changes
 * meet: it starts the helper, places or removes the window and can unload a hidden page. reload()
 * takes a failed view back to the state before start().
 */
#include "editor/WebView.h"

#include "editor/DisplayConnection.h"
#include "editor/HelperConnection.h"

#include "../../webview/MessageKinds.h"

#include <algorithm>
#include <atomic>

namespace velto
{
namespace
{
using helper::boundedString;
using helper::parseObject;
using helper::wholeNumber;

const char* const resourceRoot = "juce://juce.backend/";

// What the view shows before the page paints (and where the page has no background of its own): the editor
// page's background.
const juce::Colour background{0xff121317};

// The largest resource the view hands the helper.
constexpr std::size_t maxResourceBytes = 256u << 20;

bool isNavigable(const juce::String& url)
{
    // The root ends in a slash, so a longer host name that merely begins the same way does not
    // match. The blank page has to be allowed because updateEmbedding() navigates there to unload
    // a hidden page.
    return url.startsWith(resourceRoot) || url == "about:blank";
}

} // namespace

//==============================================================================
WebView::Options WebView::Options::withNativeIntegrationEnabled() const
{
    // The with... functions change and return a copy, so calls can be chained and the options they
    // start from stay as they were.
    auto copy = *this;
    copy.nativeIntegration = true;
    return copy;
}

WebView::Options WebView::Options::withKeepPageLoadedWhenBrowserIsHidden() const
{
    auto copy = *this;
    copy.keepLoaded = true;
    return copy;
}

WebView::Options WebView::Options::withResourceProvider(ResourceProvider resourceProvider) const
{
    auto copy = *this;
    copy.provider = std::move(resourceProvider);
    return copy;
}

WebView::Options WebView::Options::withNativeFunction(const juce::Identifier& name,
                                                      NativeFunction function) const
{
    auto copy = *this;
    // If a name is added twice, handlePageMessage() calls the first entry that holds a function.
    copy.functions.emplace_back(name, std::move(function));
    return copy;
}

WebView::Options WebView::Options::withHelperExecutable(const juce::File& helperProgram) const
{
    auto copy = *this;
    copy.helper = helperProgram;
    return copy;
}

//==============================================================================
WebView::WebView(const Options& viewOptions) : options(viewOptions)
{
    // An opaque component promises to cover its whole area, which paint() keeps by filling it with
    // the background.
    setOpaque(true);
    setWantsKeyboardFocus(false);
    reloadButton.setComponentID(reloadButtonId);
    reloadButton.setColour(juce::TextButton::buttonColourId, juce::Colour(0xff2a2d36));
    reloadButton.setColour(juce::TextButton::textColourOffId, juce::Colour(0xffd8dae0));
    reloadButton.onClick = [this] { reload(); };
    // Added without being shown; fail() makes it visible and reload() hides it again.
    addChildComponent(reloadButton);
}

// Runs when the view is first shown (and again on a reload): hosts and the framework make editors only to
// look at them, and those never cost a helper.
void WebView::start()
{
    if (helperStarted || failed)
        return;
    // Has to be set before the first send() below, which would otherwise put the create message
    // into the queue.
    helperStarted = true;
    // The view shows on the framework's display: if that goes away, the view ends, not the host.
    display::guard();
    // Zero means not registered. The registration survives a reload, so a second start adds no
    // second listener.
    if (displayLossListener == 0)
        displayLossListener = display::addLossListener([this] { fail(); });
    // Without a configured helper the program is looked for beside the running binary: for
    // /opt/x/app that is /opt/x/velto-webview.
    const auto program = options.helper != juce::File()
                             ? options.helper
                             : juce::File::getSpecialLocation(juce::File::currentExecutableFile)
                                   .getSiblingFile("velto-webview");
    connection = HelperConnection::acquire(program);
    if (connection->hasFailed())
    {
        // Queued messages are dropped, but script callbacks are also filed in `evaluations`, so
        // fail() still answers them.
        unsent.clear();
        fail();
        return;
    }
    viewId = connection->attach(*this);

    auto* create = new juce::DynamicObject;
    create->setProperty("kind", helper::kind::create);
    // The alpha part is left out, so 0xff121317 is sent as #121317.
    create->setProperty("background", "#" + background.toDisplayString(false));
    if (options.nativeIntegration)
    {
        auto* data = new juce::DynamicObject;
        juce::Array<juce::var> names;
        for (const auto& function : options.functions)
            names.add(function.first.toString());
        data->setProperty("__juce__platform", juce::Array<juce::var>{"linux"});
        data->setProperty("__juce__functions", names);
        data->setProperty("__juce__registeredGlobalEventIds", juce::Array<juce::var>{});
        create->setProperty("init", juce::JSON::toString(juce::var(data), true));
    }
    send(create);
    // These requests were made before the view had an id; send() adds it now. They go after the
    // create message so that the helper knows the view they name.
    auto waiting = std::move(unsent);
    unsent.clear();
    for (auto& message : waiting)
        send(message);
}

// The loss listener goes first, so that a lost display can no longer call fail() on a view being
// destroyed. The destroy message needs the connection and the view id, so it is sent before
// detaching. A view that was never shown has no connection and skips both.
WebView::~WebView()
{
    if (displayLossListener != 0)
        display::removeLossListener(displayLossListener);
    releaseEmbedded();
    if (connection != nullptr)
    {
        if (!failed)
        {
            auto* destroy = new juce::DynamicObject;
            destroy->setProperty("kind", helper::kind::destroy);
            send(destroy);
        }
        connection->detach(viewId);
    }
}

// Does nothing unless the view has failed. It resets the flags that start() and send() test, so
// the navigation below is queued first and then sent when updateEmbedding() starts the view, or
// later if the view is hidden now.
void WebView::reload()
{
    if (!failed)
        return;
    // Held until the new start, so that a helper that still runs (only the page's web process died) serves
    // the new page too.
    const auto previous = std::move(connection);
    if (previous != nullptr)
        previous->detach(viewId);
    connection.reset();
    failed = false;
    helperStarted = false;
    windowHidden = false;
    pageVisible = false;
    unsent.clear();
    reloadButton.setVisible(false);
    ++pageGeneration; // answers meant for the page that died never reach the new one
    // A page unloaded while hidden is left alone here: updateEmbedding() loads `lastUrl` again
    // once the view shows.
    if (lastUrl.isNotEmpty() && !unloadedWhileHidden)
    {
        const auto url = lastUrl;
        goToURL(url);
    }
    repaint();
    updateEmbedding();
}

juce::String WebView::getResourceProviderRoot()
{
    return resourceRoot;
}

int WebView::getHelperProcessId() const noexcept
{
    return connection != nullptr ? static_cast<int>(connection->getPid()) : 0;
}

// Takes ownership of the message through its reference-counted pointer, so callers pass a fresh
// object and do not delete it. A failed view drops the message, one not yet started queues it, and
// a started one adds the view id and sends it.
void WebView::send(juce::DynamicObject::Ptr message, const void* binary, std::size_t binarySize)
{
    if (failed)
        return;
    if (!helperStarted)
    {
        // Only the view's own requests come before the start; nothing carries bytes yet.
        jassert(binarySize == 0);
        unsent.push_back(message);
        return;
    }
    if (connection == nullptr)
        return;
    message->setProperty("view", viewId);
    connection->send(juce::var(message.get()), binary, binarySize);
}

void WebView::goToURL(const juce::String& url)
{
    // Remembered for reload() and for showing the view again after an unload. Clearing the flag
    // marks the page as loaded, so code that unloads must set both members after this call.
    lastUrl = url;
    unloadedWhileHidden = false;
    auto* navigate = new juce::DynamicObject;
    navigate->setProperty("kind", helper::kind::navigate);
    navigate->setProperty("url", url);
    send(navigate);
}

void WebView::emitEventIfBrowserIsVisible(const juce::Identifier& eventId, const juce::var& object)
{
    // Events for a hidden page are dropped, not queued. `onShown` is the moment to send the
    // current state again, since the page already counts as visible when it runs.
    if (!isPageVisible())
        return;
    auto* emit = new juce::DynamicObject;
    emit->setProperty("kind", helper::kind::emit);
    emit->setProperty("event", eventId.toString());
    emit->setProperty("payload", juce::JSON::toString(object, true));
    send(emit);
}

void WebView::evaluateJavascript(const juce::String& script,
                                 std::function<void(const EvaluationResult&)> callback)
{
    // After a failure the callback runs before this function returns; otherwise it is kept until
    // an answer or fail() takes it.
    if (failed)
    {
        if (callback)
            callback({std::nullopt, failureMessage});
        return;
    }
    const auto request = nextEvaluation++;
    // Filed before sending, so the entry exists by the time an answer or a failure looks for it.
    evaluations[request] = std::move(callback);
    auto* evaluate = new juce::DynamicObject;
    evaluate->setProperty("kind", helper::kind::evaluate);
    evaluate->setProperty("request", request);
    evaluate->setProperty("script", script);
    send(evaluate);
}

bool WebView::isPageVisible() const noexcept
{
    return pageVisible;
}

bool WebView::pageAboutToLoad(const juce::String&)
{
    return true;
}

void WebView::pageFinishedLoading(const juce::String&) {}

void WebView::newWindowAttemptingToLoad(const juce::String&) {}

void WebView::addPointerListener(PointerListener* listener)
{
    // Null and repeated registrations are ignored. The list holds plain pointers, so a listener
    // must remove itself before it is destroyed.
    if (listener != nullptr &&
        std::find(pointerListeners.begin(), pointerListeners.end(), listener) == pointerListeners.end())
        pointerListeners.push_back(listener);
}

void WebView::removePointerListener(PointerListener* listener)
{
    pointerListeners.erase(std::remove(pointerListeners.begin(), pointerListeners.end(), listener),
                           pointerListeners.end());
}

void WebView::setPointerMotionCaptured(bool captured)
{
    auto* capture = new juce::DynamicObject;
    capture->setProperty("kind", helper::kind::captureMotion);
    capture->setProperty("on", captured);
    send(capture);
}

void WebView::startFileDrag(const juce::File& file, std::function<void(bool)> started,
                            std::function<void(juce::Point<int>)> ended)
{
    // The drag continues a held press, so without the button down it is refused at once, before a
    // request number is used.
    if (failed || !leftButtonDown)
    {
        if (started)
            started(false);
        return;
    }
    const auto request = nextDragRequest++;
    // The last field records whether the drag has begun. fail() reads it to decide whether
    // `started` or `ended` is still owed.
    drags[request] = {std::move(started), std::move(ended), false};
    auto* drag = new juce::DynamicObject;
    drag->setProperty("kind", helper::kind::startDrag);
    drag->setProperty("request", request);
    drag->setProperty("file", file.getFullPathName());
    send(drag);
}

void WebView::handleNavigation(juce::int64 request, const juce::String& url)
{
    juce::Component::SafePointer<WebView> safe(this);
    // The overridable hook runs first and sees addresses that are then refused; its consent cannot
    // widen what isNavigable() accepts. It may also delete the view, hence the check below.
    const bool allowed = pageAboutToLoad(url) && isNavigable(url);
    if (safe == nullptr)
        return;
    if (allowed)
        ++pageGeneration; // completions for the previous page never reach the next one
    auto* decision = new juce::DynamicObject;
    decision->setProperty("kind", helper::kind::decision);
    decision->setProperty("request", request);
    decision->setProperty("allow", allowed);
    // The request is answered whether allowed or not, under the number the helper gave it.
    send(decision);
}

void WebView::serveResource(juce::int64 request, const juce::String& path)
{
    std::optional<Resource> resource;
    // A path without a leading slash never reaches the provider and gets the 404 reply.
    if (options.provider && path.startsWith("/"))
        resource = options.provider(path);
    auto* reply = new juce::DynamicObject;
    reply->setProperty("kind", helper::kind::resource);
    reply->setProperty("request", request);
    // The limit is 256 shifted left by 20 bits, 268435456 bytes. A resource of exactly that size
    // is served; one byte more is answered like a missing one.
    if (resource && resource->data.size() <= maxResourceBytes)
    {
        reply->setProperty("status", 200);
        reply->setProperty("mime", resource->mimeType);
        send(reply, resource->data.data(), resource->data.size());
    }
    else
    {
        reply->setProperty("status", 404);
        send(reply);
    }
}

// Runs a native function the page asked for. The message must be an invoke event with a valid
// name, an array of parameters and a whole-number result id; otherwise, or if no function has that
// name, it is dropped without a reply. The result id goes back as the promise id, which lets the
// page match the answer to its call.
void WebView::handlePageMessage(const juce::String& body)
{
    const auto text = body.toStdString();
    const auto message = parseObject(text);
    if (!message || (*message)["eventId"].toString() != "__juce__invoke")
        return;
    const auto payload = (*message)["payload"];
    const auto name = boundedString(payload["name"], 256);
    const auto* params = payload["params"].getArray();
    const auto resultId = wholeNumber(payload["resultId"]);
    if (!name || params == nullptr || !resultId || !juce::Identifier::isValidIdentifier(*name))
        return;
    for (const auto& function : options.functions)
    {
        if (function.first.toString() != *name || !function.second)
            continue;
        juce::Component::SafePointer<WebView> safe(this);
        // Taken at the time of the call and compared in complete(). A call made at generation 3
        // that finishes after a navigation has raised it to 4 is discarded, so it cannot settle a
        // promise of the new page.
        const auto generation = pageGeneration;
        const juce::var id(*resultId);
        // Shared by every copy of the completion and atomic because those copies may be called
        // from different threads: the first call delivers, later ones return.
        auto once = std::make_shared<std::atomic<bool>>(false);
        function.second(*params,
                        [safe, generation, id, once](juce::var result)
                        {
                            if (once->exchange(true))
                                return;
                            auto deliver = [safe, generation, id, result]
                            {
                                if (auto* view = safe.getComponent())
                                    view->complete(generation, id, result);
                            };
                            // The view may only be touched on the message thread. A function that
                            // finishes there is answered at once; from another thread the delivery
                            // is posted, and the SafePointer is read when it runs.
                            if (juce::MessageManager::existsAndIsCurrentThread())
                                deliver();
                            else
                                juce::MessageManager::callAsync(std::move(deliver));
                        });
        return;
    }
}

void WebView::complete(juce::int64 generation, const juce::var& resultId, const juce::var& result)
{
    if (generation != pageGeneration || failed)
        return;
    auto* payload = new juce::DynamicObject;
    payload->setProperty("promiseId", resultId);
    payload->setProperty("result", result);
    auto* emit = new juce::DynamicObject;
    emit->setProperty("kind", helper::kind::emit);
    emit->setProperty("event", "__juce__complete");
    // The payload is itself JSON text inside the message, in the same form as
    // emitEventIfBrowserIsVisible() sends it.
    emit->setProperty("payload", juce::JSON::toString(juce::var(payload), true));
    send(emit);
}

// The framework's embedding answers a configure event of its client with an asynchronous call that holds a
// plain pointer to the embedding, so deleting it at once let a call already queued run on freed memory (a
// host's quick open and close of the editor crashed). It lets go of the client first, so no further event
// reaches it, and goes only after the calls queued before.
void WebView::releaseEmbedded()
{
    if (embedded == nullptr)
        return;
    embedded->removeClient();
    if (auto* parent = embedded->getParentComponent())
        parent->removeChildComponent(embedded.get());
    auto* held = embedded.release();
    // With no message manager, or one that has been told to stop, a posted call might not run, so
    // the embedding is deleted directly.
    if (auto* messages = juce::MessageManager::getInstanceWithoutCreating();
        messages != nullptr && !messages->hasStopMessageBeenSent())
        juce::MessageManager::callAsync([held] { delete held; });
    else
        delete held;
}

void WebView::embed(unsigned long window)
{
    // The two flags let the embedded window take keyboard focus and keep it from resizing this
    // component, whose bounds updateEmbedding() imposes on it.
    embedded = std::make_unique<juce::XEmbedComponent>(window, true, false);
    updateEmbedding();
}

void WebView::fail()
{
    if (failed)
        return;
    // Set before everything else: resized() below reaches updateEmbedding(), which would otherwise
    // start the helper again, and send() drops messages from here on.
    failed = true;
    leftButtonDown = false;
    pageVisible = false;
    releaseEmbedded();
    reloadButton.setVisible(true);
    resized();
    // Both maps are moved out before a callback runs. A callback may call reload() and file new
    // requests, which then neither disturb these loops nor get answered as failed.
    auto pending = std::move(drags);
    drags.clear();
    auto scripts = std::move(evaluations);
    evaluations.clear();
    // A callback may delete the view. The maps being walked are locals and survive that, but
    // members do not, so the function returns without touching them.
    juce::Component::SafePointer<WebView> safe(this);
    for (auto& entry : scripts)
    {
        if (entry.second)
            entry.second({std::nullopt, failureMessage});
        if (safe == nullptr)
            return;
    }
    for (auto& entry : pending)
    {
        // A drag that had not begun is told it was refused; one under way is told it ended, at the
        // current mouse position. SampleDragSource depends on this answer to leave its dragging
        // state.
        if (!entry.second.begun && entry.second.started)
            entry.second.started(false);
        else if (entry.second.begun && entry.second.ended)
            entry.second.ended(juce::Desktop::getMousePosition());
        if (safe == nullptr)
            return;
    }
    repaint();
}

void WebView::paint(juce::Graphics& g)
{
    g.fillAll(background);
    if (failed)
    {
        g.setColour(juce::Colour(0xffd8dae0));
        g.setFont(15.0f);
        // The text sits just above the reload button. At a height of 400 it ends at y 204, while
        // resized() puts the button from 220 to 252.
        g.drawFittedText(failureMessage, getLocalBounds().reduced(24).withBottom(getHeight() / 2 + 4),
                         juce::Justification::centredBottom, 3);
    }
}

// The helper's window is sized in the display's pixels: the component's bounds scaled by the host's editor
// scale (a transform above this view) and the display's own scale. Its pointer reports come back to points.
std::optional<juce::Point<float>> WebView::helperPixelsPerPoint() const
{
    auto* peer = getPeer();
    // An empty view would lead to a division by zero below, so it has no scale, and the two
    // conversions then return their point unchanged.
    if (peer == nullptr || getWidth() <= 0 || getHeight() <= 0)
        return std::nullopt;
    // As the embedding sizes it.
    const auto area = peer->getComponent().getLocalArea(this, getLocalBounds().toFloat());
    const auto display = (float)peer->getPlatformScaleFactor() * peer->getComponent().getDesktopScaleFactor();
    // For example, a view 800 points wide that the host shows 1200 wide on a display of scale 2
    // has 1200 / 800 * 2 = 3 pixels per point. A helper position of 300 then becomes 100 points,
    // and 100 points become 300 pixels.
    const juce::Point<float> scale{area.getWidth() / (float)getWidth() * display,
                                   area.getHeight() / (float)getHeight() * display};
    if (scale.x <= 0.0f || scale.y <= 0.0f)
        return std::nullopt;
    return scale;
}

juce::Point<int> WebView::fromHelperPixels(juce::Point<int> pixels) const
{
    const auto scale = helperPixelsPerPoint();
    if (!scale)
        return pixels;
    return {juce::roundToInt((float)pixels.x / scale->x), juce::roundToInt((float)pixels.y / scale->y)};
}

juce::Point<int> WebView::toHelperPixels(juce::Point<int> point) const
{
    const auto scale = helperPixelsPerPoint();
    if (!scale)
        return point;
    return {juce::roundToInt((float)point.x * scale->x), juce::roundToInt((float)point.y * scale->y)};
}

namespace
{
// Only local files with absolute paths, at most 64, as from the helper.
juce::Array<juce::File> localFiles(const juce::StringArray& paths)
{
    juce::Array<juce::File> files;
    for (const auto& path : paths)
        if (files.size() < 64 && juce::File::isAbsolutePath(path))
            files.add(juce::File(path));
    return files;
}
} // namespace

bool WebView::isInterestedInFileDrag(const juce::StringArray& files)
{
    // Claims a drag only if a drop could lead to something: there is a handler and at least one
    // path is absolute.
    return onFilesDropped != nullptr && !localFiles(files).isEmpty();
}

void WebView::fileDragEnter(const juce::StringArray& files, int x, int y)
{
    fileDragMove(files, x, y);
}

void WebView::fileDragMove(const juce::StringArray&, int x, int y)
{
    // The component gets points from the framework, while the page's window is measured in helper
    // pixels, so the position is converted before it is passed on.
    if (onFileDrag)
        onFileDrag(toHelperPixels({x, y}), true);
}

void WebView::fileDragExit(const juce::StringArray&)
{
    if (onFileDrag)
        onFileDrag({}, false);
}

void WebView::filesDropped(const juce::StringArray& paths, int x, int y)
{
    // Ends the drag feedback before the drop is reported, and does so even when no usable file
    // remains.
    if (onFileDrag)
        onFileDrag({}, false);
    const auto files = localFiles(paths);
    if (!files.isEmpty() && onFilesDropped)
        onFilesDropped(files, toHelperPixels({x, y}));
}

void WebView::resized()
{
    reloadButton.setBounds(juce::Rectangle<int>(150, 32).withCentre({getWidth() / 2, getHeight() / 2 + 36}));
    updateEmbedding();
}

void WebView::visibilityChanged()
{
    updateEmbedding();
}

void WebView::parentHierarchyChanged()
{
    // Whether the view is showing depends on its ancestors too, so joining or leaving a window can
    // start the helper, show the page or hide it.
    updateEmbedding();
}

// Hiding detaches the embedded window from the editor's window, which unmaps it; the page itself stays loaded
// unless the options say otherwise. An empty area counts as hidden (X windows cannot be 0 pixels wide).
void WebView::updateEmbedding()
{
    // This one test decides about starting, embedding and unloading. A failed view counts as not
    // shown, which keeps start() from running until reload().
    const bool show = !failed && isShowing() && !getLocalBounds().isEmpty();
    if (show)
        start();
    // The window comes later than the start, through embed(), which calls this function again to
    // place it.
    if (embedded != nullptr)
    {
        if (show)
        {
            if (embedded->getParentComponent() != this)
                addAndMakeVisible(*embedded);
            embedded->setBounds(getLocalBounds());
        }
        else if (embedded->getParentComponent() == this)
            removeChildComponent(embedded.get());
    }
    if (show)
        shownBefore = true;
    updateVisibility();
    // A view that was never shown is not unloaded, so the first address stays queued for the start
    // instead of being followed by a blank page.
    if (options.keepLoaded || failed || !shownBefore)
        return;
    if (!show && !unloadedWhileHidden && lastUrl.isNotEmpty())
    {
        // goToURL() overwrites `lastUrl` and clears the flag, so both are put back afterwards. A
        // hidden page at index.html thus navigates to the blank page but keeps index.html as its
        // address, and the next show loads it and clears the flag. While the flag is set, further
        // hidden updates send nothing.
        const auto url = lastUrl;
        goToURL("about:blank");
        lastUrl = url;
        unloadedWhileHidden = true;
    }
    else if (show && unloadedWhileHidden)
        goToURL(lastUrl);
}

void WebView::updateVisibility()
{
    const bool visible =
        helperStarted && !failed && !windowHidden && isShowing() && !getLocalBounds().isEmpty();
    // Acts only on a change, so repeated layout or visibility calls do not run `onShown` again.
    if (visible == pageVisible)
        return;
    // Stored before `onShown` runs, so events emitted from that callback pass the visibility test.
    pageVisible = visible;
    if (visible && onShown)
        onShown();
}

} // namespace velto
