/*
 * Turns messages from the helper process into actions on one WebView. helperMessage finds the
 * route for a message's kind, reads its request number and calls the matching handler, which
 * checks the members it needs before acting on them. Drags and script evaluations are answered by
 * number: their handlers look the request up in the view's drags or evaluations map and remove the
 * entry once it is settled, so an unknown or repeated answer does nothing. Messages of a kind
 * without a route are dropped.
 */
#include "editor/WebView.h"

#include "editor/HelperConnection.h"

#include "../../webview/MessageKinds.h"

#include <algorithm>

// The helper's messages to a view, one handler per kind. The helper is untrusted: every member is checked and
// bounded before it counts.

namespace velto
{
namespace
{
using helper::boundedString;
using helper::wholeNumber;

// Limits on what the untrusted helper sends.
constexpr int maxPathLength = 8192;
constexpr int maxUrlLength = 65536;

// Coordinates from the helper, held to a range no screen reaches.
int coordinate(std::optional<juce::int64> value)
{
    // A missing value reads as 0 and a huge one is clamped, so 250000 becomes 100000. The clamp
    // runs on 64 bits before the cast, which therefore cannot overflow an int.
    return static_cast<int>(juce::jlimit<juce::int64>(-100000, 100000, value.value_or(0)));
}

// Both coordinates must be present: a message with only one yields nothing, and its handler
// ignores it rather than act on a point that was half made up.
std::optional<juce::Point<int>> position(const juce::var& message)
{
    const auto x = wholeNumber(message["x"]), y = wholeNumber(message["y"]);
    if (!x || !y)
        return std::nullopt;
    return juce::Point<int>{coordinate(x), coordinate(y)};
}
} // namespace

// Being nested in WebView and its friend, these handlers can reach the view's private state. They
// are static so that plain function pointers to them fit in a constant table.
struct WebView::HelperMessages
{
    // `request` is the message's request number, for the kinds that need one (else 0).
    using Handler = void (*)(WebView& view, const juce::var& message, juce::int64 request);

    struct Route
    {
        const char* kind;
        bool needsRequest; // dropped without a request number
        Handler handle;
    };

    static void created(WebView& view, const juce::var& message, juce::int64)
    {
        const auto window = wholeNumber(message["window"]);
        // The number must be positive and fit in 32 bits before it is used as a window id. Once a
        // window is embedded, a second created message changes nothing.
        if (window && *window > 0 && *window <= 0xffffffffLL && view.embedded == nullptr)
            view.embed(static_cast<unsigned long>(*window));
    }

    static void resourceRequest(WebView& view, const juce::var& message, juce::int64 request)
    {
        const auto path = boundedString(message["path"], maxPathLength);
        // An unusable path is passed on as an empty one instead of being dropped, so the request
        // still reaches serveResource under its number.
        view.serveResource(request, path.value_or(juce::String()));
    }

    static void navigation(WebView& view, const juce::var& message, juce::int64 request)
    {
        if (const auto url = boundedString(message["url"], maxUrlLength))
            view.handleNavigation(request, *url);
    }

    static void newWindow(WebView& view, const juce::var& message, juce::int64)
    {
        if (const auto url = boundedString(message["url"], maxUrlLength))
            view.newWindowAttemptingToLoad(*url);
    }

    static void loaded(WebView& view, const juce::var& message, juce::int64)
    {
        // The descendants are noted for every loaded message, even when its address is unusable
        // and the page hook is not called.
        if (view.connection != nullptr)
            view.connection->noteDescendants();
        if (const auto url = boundedString(message["url"], maxUrlLength))
            view.pageFinishedLoading(*url);
    }

    static void visibility(WebView& view, const juce::var& message, juce::int64)
    {
        // A value that is not a boolean leaves the last known state alone instead of being
        // converted to one.
        if (!message["shown"].isBool())
            return;
        view.windowHidden = !static_cast<bool>(message["shown"]);
        view.updateVisibility();
    }

    static void pageMessage(WebView& view, const juce::var& message, juce::int64)
    {
        // The body may be up to 1048576 long, and it counts only when the view was made with
        // native integration.
        if (const auto body = boundedString(message["body"], 1 << 20); body && view.options.nativeIntegration)
            view.handlePageMessage(*body);
    }

    static void pointer(WebView& view, const juce::var& message, juce::int64)
    {
        const auto type = boundedString(message["type"], 16);
        const auto at = position(message);
        if (!type || !at)
            return;
        // The position is converted from helper pixels to the view's own coordinates first,
        // because the bounds test below and the listeners work in those. An unknown type returns
        // before any state of the view changes.
        PointerEvent event{PointerEvent::Kind::motion, view.fromHelperPixels(*at)};
        if (*type == helper::pointerType::press)
            event.kind = PointerEvent::Kind::press;
        else if (*type == helper::pointerType::release)
            event.kind = PointerEvent::Kind::release;
        else if (*type != helper::pointerType::motion)
            return;
        event.inside = view.getLocalBounds().contains(event.position);
        // Motion counts as a held button too, so a press followed by motion stays down until a
        // release arrives or a drag is refused or ends.
        view.leftButtonDown = event.kind != PointerEvent::Kind::release;
        // A press gives the page the keyboard, as a press on any control does. The toolkit asks for the focus
        // only when its own focused widget changes, so without this a page that lost the keyboard to another
        // window part stays deaf to typing after the click.
        if (event.kind == PointerEvent::Kind::press && view.embedded != nullptr &&
            !view.embedded->hasKeyboardFocus(false))
            view.embedded->grabKeyboardFocus();
        // A listener may remove listeners or delete the view while it is told.
        juce::Component::SafePointer<WebView> safe(&view);
        // Looping over a copy keeps the iteration valid when a listener changes the list. The
        // search in the live list then skips listeners removed meanwhile, and one added during the
        // loop first hears the next event.
        const auto listeners = view.pointerListeners;
        for (auto* listener : listeners)
        {
            // This test must come before the live list is read, since that list is gone with the
            // view.
            if (safe == nullptr)
                return;
            if (std::find(view.pointerListeners.begin(), view.pointerListeners.end(), listener) !=
                view.pointerListeners.end())
                listener->webViewPointer(view, event);
        }
    }

    static void fileDrag(WebView& view, const juce::var& message, juce::int64)
    {
        // Unlike pointer positions, these are passed on unconverted, because the callback expects
        // the page's own coordinates.
        const auto at = position(message);
        if (at && message["over"].isBool() && view.onFileDrag)
            view.onFileDrag(*at, static_cast<bool>(message["over"]));
    }

    static void filesDropped(WebView& view, const juce::var& message, juce::int64)
    {
        const auto at = position(message);
        // The helper is untrusted: only local absolute paths of file URIs count, at most 64 of them.
        const auto uris = boundedString(message["uris"], 1 << 20);
        if (!at || !uris || !view.onFilesDropped)
            return;
        juce::Array<juce::File> files;
        for (const auto& line : juce::StringArray::fromLines(*uris))
        {
            // The limit counts files kept, not lines read: ten comment lines ahead of 64 files
            // cost none of them.
            if (!line.startsWith("file://") || files.size() >= 64)
                continue;
            const auto file = juce::URL(line).getLocalFile();
            if (juce::File::isAbsolutePath(file.getFullPathName()))
                files.add(file);
        }
        if (!files.isEmpty())
            view.onFilesDropped(files, *at);
    }

    // Settles the first half of a drag. A drag that began keeps its entry, marked begun, so that
    // dragEnded can find it; one that did not is erased, and its ended callback is never called. A
    // second answer for a begun drag is ignored.
    static void dragStarted(WebView& view, const juce::var& message, juce::int64 request)
    {
        const auto found = view.drags.find(request);
        if (found == view.drags.end() || found->second.begun)
            return;
        const bool started = message["started"].isBool() && static_cast<bool>(message["started"]);
        // The callback is moved out before the entry may be erased and is called last, when the
        // map and button state are already settled, so it can start another drag or drop the view.
        auto callback = std::move(found->second.started);
        if (started)
            found->second.begun = true;
        else
        {
            view.drags.erase(found);
            view.leftButtonDown = false;
        }
        if (callback)
            callback(started);
    }

    static void dragEnded(WebView& view, const juce::var& message, juce::int64 request)
    {
        const auto found = view.drags.find(request);
        // An end counts only after a successful start, so started is always reported before ended.
        if (found == view.drags.end() || !found->second.begun)
            return;
        auto callback = std::move(found->second.ended);
        view.drags.erase(found);
        view.leftButtonDown = false;
        // Missing coordinates read as 0 here instead of cancelling the call, because the drag is
        // over either way and its owner has to hear of it.
        if (callback)
            callback({coordinate(wholeNumber(message["x"])), coordinate(wholeNumber(message["y"]))});
    }

    static void evaluated(WebView& view, const juce::var& message, juce::int64 request)
    {
        const auto found = view.evaluations.find(request);
        if (found == view.evaluations.end())
            return;
        // Taking the callback out and erasing the entry first makes it run at most once, and lets
        // it evaluate another script without disturbing this lookup.
        auto callback = std::move(found->second);
        view.evaluations.erase(found);
        EvaluationResult outcome;
        // A json member decides the outcome even if an error is present as well. Without a usable
        // one the error text is reported, or a fixed sentence when that is missing or too long.
        if (const auto json = boundedString(message["json"], 1 << 20))
        {
            if (const auto value = helper::parseMemberValue(*json))
                outcome.result = *value;
            else
                outcome.error = "The script's value could not be read.";
        }
        else
        {
            outcome.error = boundedString(message["error"], 4096).value_or("The script failed.");
        }
        if (callback)
            callback(outcome);
    }

    static void crashed(WebView& view, const juce::var&, juce::int64)
    {
        // The destroy message goes out before fail() changes the view's state.
        auto* destroy = new juce::DynamicObject;
        destroy->setProperty("kind", helper::kind::destroy);
        view.send(destroy);
        view.fail();
    }

    // A new message kind needs an entry here as well as a handler. Kinds whose handler answers or
    // looks up a request are marked true, so those handlers never see the placeholder 0 for a
    // missing number.
    static constexpr Route routes[] = {
        {helper::kind::created, false, created},
        {helper::kind::resourceRequest, true, resourceRequest},
        {helper::kind::navigation, true, navigation},
        {helper::kind::newWindow, false, newWindow},
        {helper::kind::loaded, false, loaded},
        {helper::kind::visibility, false, visibility},
        {helper::kind::message, false, pageMessage},
        {helper::kind::pointer, false, pointer},
        {helper::kind::fileDrag, false, fileDrag},
        {helper::kind::filesDropped, false, filesDropped},
        {helper::kind::dragStarted, true, dragStarted},
        {helper::kind::dragEnded, true, dragEnded},
        {helper::kind::evaluated, true, evaluated},
        {helper::kind::crashed, false, crashed},
    };
};

void WebView::helperMessage(const juce::String& kind, const juce::var& message)
{
    for (const auto& route : HelperMessages::routes)
    {
        if (kind != route.kind)
            continue;
        const auto request = wholeNumber(message["request"]);
        // A message that lacks a required number is dropped here, while the other kinds run with
        // 0.
        if (!route.needsRequest || request)
            route.handle(*this, message, request.value_or(0));
        return;
    }
}

} // namespace velto
