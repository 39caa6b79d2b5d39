// velto-webview: shows WebKitGTK web views inside GtkPlugs for the plug-in's editor. The plug-in starts one
// helper per host process and talks to it over one socket (framed JSON, see Frame.h); every message names the
// view it concerns, so one helper serves every open editor of the process.

#include "Frame.h"
#include "IntegrationScript.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <json-glib/json-glib.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Last: Xlib's macros break headers that follow it.
#include <gdk/gdkx.h>

namespace
{

// Messages from the plug-in carry page resources, so they may be large; the plug-in is the trusted side.
constexpr std::uint32_t maxIncomingJson = 64u << 20;
constexpr std::uint32_t maxIncomingBinary = 512u << 20;
// Page messages beyond this are dropped here: the plug-in refuses bigger frames anyway.
constexpr gsize maxPageMessage = 1u << 20;
constexpr const char* resourceHost = "juce.backend";
constexpr const char* resourceRoot = "juce://juce.backend/";

struct View
{
    gint64 id = 0;
    GtkWidget* plug = nullptr;
    WebKitWebView* web = nullptr;
    bool pressed = false;
    bool captureMotion = false;
    GdkEvent* lastEvent = nullptr; // the press or the latest motion while pressed
    gint64 dragRequest = 0;
    std::string dragUri;
    bool fileDrag = false; // a drag offering files from outside is over the view
    bool shown = true;     // the web view is mapped, as the plug's window is viewable
    // The keyboard (see Keyboard): where the X focus goes back to when the pointer leaves the page, whether
    // it went back, and whether the pointer is over the page.
    std::optional<unsigned long> focusBefore;
    bool focusGivenBack = false;
    bool pointerInside = false;
};

struct Helper
{
    int fd = -1;
    velto::frame::Reader reader{maxIncomingJson, maxIncomingBinary};
    velto::frame::Writer writer;
    guint writeWatch = 0;
    WebKitWebContext* context = nullptr;
    std::map<gint64, View*> views;
    std::map<gint64, std::pair<gint64, WebKitURISchemeRequest*>> resources;
    std::map<gint64, std::pair<gint64, WebKitPolicyDecision*>> decisions;
    gint64 nextRequest = 1;
    std::string privateDir;
    std::set<unsigned long> watchedAncestors;
    guint visibilityCheck = 0;
    // The GL settings the helper hid from itself, given back before WebKit starts the web process.
    std::vector<std::pair<std::string, std::optional<std::string>>> hiddenGlSettings;
};

Helper helper;

// The helper only shows what the web process draws, and it does so from shared memory without GL. Left to
// themselves, GTK probes GLX and WebKit opens an EGL display in the helper too, which loads Mesa's software
// driver and LLVM into it for nothing: about 22 MiB. Both read these settings once, while the helper starts.
void hideGlFromHelper()
{
    for (const char* name : {"GDK_GL", "__EGL_VENDOR_LIBRARY_FILENAMES"})
    {
        const char* value = std::getenv(name);
        helper.hiddenGlSettings.emplace_back(name, value != nullptr ? std::optional<std::string>(value)
                                                                    : std::nullopt);
    }
    setenv("GDK_GL", "disable", 1);
    setenv("__EGL_VENDOR_LIBRARY_FILENAMES", "/dev/null", 1); // no EGL vendor at all
}

// The web process composites with EGL, and it inherits the environment when WebKit starts it for the first
// view.
void giveGlBackToWebProcess()
{
    for (const auto& [name, value] : helper.hiddenGlSettings)
    {
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
    helper.hiddenGlSettings.clear();
}

void quit()
{
    if (gtk_main_level() > 0)
        gtk_main_quit();
    else
        std::_Exit(0);
}

//==============================================================================
// Outgoing messages

class Message
{
public:
    explicit Message(const char* kind) : builder(json_builder_new())
    {
        json_builder_begin_object(builder);
        set("kind", kind);
    }

    ~Message() { g_object_unref(builder); }

    Message& set(const char* name, const char* value)
    {
        json_builder_set_member_name(builder, name);
        json_builder_add_string_value(builder, value != nullptr ? value : "");
        return *this;
    }

    Message& set(const char* name, gint64 value)
    {
        json_builder_set_member_name(builder, name);
        json_builder_add_int_value(builder, value);
        return *this;
    }

    Message& flag(const char* name, bool value)
    {
        json_builder_set_member_name(builder, name);
        json_builder_add_boolean_value(builder, value);
        return *this;
    }

    std::string text()
    {
        json_builder_end_object(builder);
        JsonNode* root = json_builder_get_root(builder);
        JsonGenerator* generator = json_generator_new();
        json_generator_set_root(generator, root);
        gchar* json = json_generator_to_data(generator, nullptr);
        std::string result(json);
        g_free(json);
        g_object_unref(generator);
        json_node_unref(root);
        return result;
    }

private:
    JsonBuilder* builder;
};

gboolean onWritable(gint, GIOCondition, gpointer);

void flushOutput()
{
    if (!helper.writer.flush(helper.fd))
        quit();
    else if (helper.writer.pending() && helper.writeWatch == 0)
        helper.writeWatch = g_unix_fd_add(helper.fd, G_IO_OUT, onWritable, nullptr);
}

gboolean onWritable(gint, GIOCondition, gpointer)
{
    if (!helper.writer.flush(helper.fd))
    {
        quit();
        return G_SOURCE_CONTINUE;
    }
    if (helper.writer.pending())
        return G_SOURCE_CONTINUE;
    helper.writeWatch = 0;
    return G_SOURCE_REMOVE;
}

void send(Message& message)
{
    helper.writer.push(velto::frame::encode(message.text()));
    flushOutput();
}

//==============================================================================
// Views

View* findView(gint64 id)
{
    const auto found = helper.views.find(id);
    return found != helper.views.end() ? found->second : nullptr;
}

View* viewOf(WebKitWebView* web)
{
    return findView(GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(web), "velto-view")));
}

bool isNavigable(const char* uri)
{
    return uri != nullptr && (g_str_has_prefix(uri, resourceRoot) || g_strcmp0(uri, "about:blank") == 0);
}

void sendNewWindow(View& view, const char* uri)
{
    Message message("newWindow");
    message.set("view", view.id).set("url", uri);
    send(message);
}

gboolean onDecidePolicy(WebKitWebView* web, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                        gpointer)
{
    auto* view = viewOf(web);
    if (view == nullptr)
    {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
    {
        // Nothing is ever downloaded: a response the view cannot show is dropped.
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (webkit_response_policy_decision_is_mime_type_supported(response))
            webkit_policy_decision_use(decision);
        else
            webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    auto* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    {
        webkit_policy_decision_ignore(decision);
        sendNewWindow(*view, uri);
        return TRUE;
    }
    // The plug-in decides every navigation; the decision waits for its answer.
    const auto request = helper.nextRequest++;
    helper.decisions[request] = {view->id, WEBKIT_POLICY_DECISION(g_object_ref(decision))};
    Message message("navigation");
    message.set("view", view->id).set("request", request).set("url", uri);
    send(message);
    return TRUE;
}

GtkWidget* onCreate(WebKitWebView* web, WebKitNavigationAction* action, gpointer)
{
    if (auto* view = viewOf(web))
        sendNewWindow(*view, webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
    return nullptr;
}

void onLoadChanged(WebKitWebView* web, WebKitLoadEvent event, gpointer)
{
    auto* view = viewOf(web);
    if (view == nullptr || event != WEBKIT_LOAD_FINISHED)
        return;
    Message message("loaded");
    message.set("view", view->id).set("url", webkit_web_view_get_uri(web));
    send(message);
}

void onWebProcessTerminated(WebKitWebView* web, WebKitWebProcessTerminationReason, gpointer)
{
    if (auto* view = viewOf(web))
    {
        Message message("crashed");
        message.set("view", view->id);
        send(message);
    }
}

void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data)
{
    auto* view = findView(GPOINTER_TO_SIZE(data));
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (view == nullptr || !jsc_value_is_string(value))
        return;
    gchar* text = jsc_value_to_string(value);
    if (text != nullptr && std::strlen(text) <= maxPageMessage)
    {
        Message message("message");
        message.set("view", view->id).set("body", text);
        send(message);
    }
    g_free(text);
}

void rememberEvent(View& view, GdkEvent* event)
{
    if (view.lastEvent != nullptr)
        gdk_event_free(view.lastEvent);
    view.lastEvent = event != nullptr ? gdk_event_copy(event) : nullptr;
}

void sendPointer(View& view, const char* type, double x, double y)
{
    Message message("pointer");
    message.set("view", view.id)
        .set("type", type)
        .set("x", static_cast<gint64>(x))
        .set("y", static_cast<gint64>(y));
    send(message);
}

//==============================================================================
// Keyboard. Hosts keep the X focus on a window of their own (toolkits give each top-level a small focus
// window, and a host's embedding may hold it for the plug-in), and the framework's embedding moves it to the
// plug only for focus changes it sees itself: a click in the page then showed a caret while the keys went to
// the host. A press in the page takes the X focus to the plug, as a click in a toolkit's own window does;
// when the pointer leaves the page the focus goes back to the host's window that had it, so the host's own
// keys work there, and it comes back with the pointer unless something else took it meanwhile. The plug sits
// in the framework's embedding window inside the editor's window; the editor's other windows (the
// framework's key window) are the plug-in's own, never the place the keyboard goes back to.

// The window and its ancestors below the root, the window first.
std::vector<unsigned long> ancestry(Display* display, unsigned long window)
{
    std::vector<unsigned long> chain;
    for (int depth = 0; depth < 64 && window != 0; ++depth)
    {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, window, &root, &parent, &children, &count) == 0)
            break;
        if (children != nullptr)
            XFree(children);
        chain.push_back(window);
        if (parent == root)
            break;
        window = parent;
    }
    return chain;
}

struct FocusPlace
{
    unsigned long window = 0; // None and PointerRoot included
    bool inPlug = false;
    bool inEditor = false;        // in the editor's window but not in the plug
    unsigned long hostWindow = 0; // the window that holds the editor's
};

FocusPlace focusPlace(Display* display, unsigned long plug)
{
    FocusPlace place;
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    place.window = focus;
    const auto plugChain = ancestry(display, plug); // plug, embedding, editor, host...
    const auto editor = plugChain.size() > 2 ? plugChain[2] : 0;
    place.hostWindow = plugChain.size() > 3 ? plugChain[3] : 0;
    if (focus == None || focus == PointerRoot)
        return place;
    for (const auto window : ancestry(display, focus))
    {
        place.inPlug = window == plug;
        place.inEditor = !place.inPlug && window == editor;
        if (place.inPlug || place.inEditor)
            break;
    }
    return place;
}

unsigned long plugWindow(View& view)
{
    GdkWindow* window = view.plug != nullptr ? gtk_widget_get_window(view.plug) : nullptr;
    return window != nullptr ? GDK_WINDOW_XID(window) : 0;
}

// X ignores a focus change older than the last one, so each carries the time of the event that caused it.
void takeKeyboard(View& view, guint32 time)
{
    const auto plug = plugWindow(view);
    if (plug == 0)
        return;
    GdkDisplay* gdkDisplay = gdk_display_get_default();
    Display* display = GDK_DISPLAY_XDISPLAY(gdkDisplay);
    gdk_x11_display_error_trap_push(gdkDisplay);
    const auto place = focusPlace(display, plug);
    if (!place.inPlug)
    {
        if (!place.inEditor)
            view.focusBefore = place.window;
        else if (!view.focusBefore && place.hostWindow != 0)
            view.focusBefore = place.hostWindow;
        XSetInputFocus(display, plug, RevertToParent, time);
    }
    view.focusGivenBack = false;
    gdk_x11_display_error_trap_pop_ignored(gdkDisplay);
}

void onPointerCrossing(View& view, const GdkEventCrossing& event)
{
    // Grabs (a drag, a menu) and moves into the page's own windows are no leaving.
    if (event.mode != GDK_CROSSING_NORMAL || event.detail == GDK_NOTIFY_INFERIOR)
        return;
    view.pointerInside = event.type == GDK_ENTER_NOTIFY;
    const auto plug = plugWindow(view);
    if (view.pressed || !view.focusBefore || plug == 0)
        return;
    GdkDisplay* gdkDisplay = gdk_display_get_default();
    Display* display = GDK_DISPLAY_XDISPLAY(gdkDisplay);
    gdk_x11_display_error_trap_push(gdkDisplay);
    const auto place = focusPlace(display, plug);
    if (event.type == GDK_LEAVE_NOTIFY && (place.inPlug || place.inEditor) && !view.focusGivenBack)
    {
        XSetInputFocus(display, *view.focusBefore, RevertToParent, event.time);
        view.focusGivenBack = true;
    }
    else if (event.type == GDK_ENTER_NOTIFY && view.focusGivenBack)
    {
        if (place.window == *view.focusBefore)
            XSetInputFocus(display, plug, RevertToParent, event.time);
        else
            view.focusBefore.reset(); // the host or another window took the keyboard since
        view.focusGivenBack = false;
    }
    XSync(display, False);
    // A window that went away meanwhile: the server's own revert rules apply.
    if (gdk_x11_display_error_trap_pop(gdkDisplay) != 0)
        view.focusGivenBack = false;
}

// The framework's embedding moves the X focus to its own key window when its idea of the focus changes, also
// right after the page took the keyboard: while the pointer is over the page, the page takes it back. GTK
// leaves a plug's focus to the embedding protocol and never asks for its window's focus events, so the view
// asks for them itself (see createView).
void onPlugFocusOut(unsigned long window)
{
    for (auto& entry : helper.views)
    {
        View& view = *entry.second;
        const auto plug = plugWindow(view);
        if (plug == 0 || plug != window || !view.pointerInside || !view.focusBefore || view.focusGivenBack)
            continue;
        GdkDisplay* gdkDisplay = gdk_display_get_default();
        Display* display = GDK_DISPLAY_XDISPLAY(gdkDisplay);
        gdk_x11_display_error_trap_push(gdkDisplay);
        if (focusPlace(display, plug).inEditor)
            XSetInputFocus(display, plug, RevertToParent, CurrentTime);
        gdk_x11_display_error_trap_pop_ignored(gdkDisplay);
    }
}

// Pointer reports run ahead of WebKit's own handlers, so the plug-in sees every left-button press.
gboolean onButtonPress(GtkWidget* widget, GdkEventButton* event, gpointer)
{
    auto* view = viewOf(WEBKIT_WEB_VIEW(widget));
    if (view != nullptr && event->type == GDK_BUTTON_PRESS)
    {
        view->pointerInside = true;
        takeKeyboard(*view, event->time);
    }
    if (view != nullptr && event->button == 1 && event->type == GDK_BUTTON_PRESS)
    {
        view->pressed = true;
        view->captureMotion = false;
        rememberEvent(*view, reinterpret_cast<GdkEvent*>(event));
        sendPointer(*view, "press", event->x, event->y);
    }
    return FALSE;
}

gboolean onButtonRelease(GtkWidget* widget, GdkEventButton* event, gpointer)
{
    auto* view = viewOf(WEBKIT_WEB_VIEW(widget));
    // Again on the release: a window manager that activates the host's window on the press has the host move
    // the focus to its own focus window then, later than the press.
    if (view != nullptr)
        takeKeyboard(*view, event->time);
    if (view != nullptr && event->button == 1 && view->pressed)
    {
        view->pressed = false;
        view->captureMotion = false;
        rememberEvent(*view, nullptr);
        sendPointer(*view, "release", event->x, event->y);
    }
    return FALSE;
}

gboolean onMotion(GtkWidget* widget, GdkEventMotion* event, gpointer)
{
    auto* view = viewOf(WEBKIT_WEB_VIEW(widget));
    if (view == nullptr || !view->pressed)
        return FALSE;
    rememberEvent(*view, reinterpret_cast<GdkEvent*>(event));
    sendPointer(*view, "motion", event->x, event->y);
    // While the plug-in prepares a native drag the page sees no drag motion.
    return view->captureMotion ? TRUE : FALSE;
}

// WebKit turns crossing events into pointer motion, so the grab of a beginning drag would show the page the
// held press moving after all.
gboolean onCrossing(GtkWidget* widget, GdkEventCrossing* event, gpointer)
{
    auto* view = viewOf(WEBKIT_WEB_VIEW(widget));
    if (view != nullptr)
        onPointerCrossing(*view, *event);
    return view != nullptr && view->captureMotion ? TRUE : FALSE;
}

//==============================================================================
// Files dropped from the file manager or the DAW: only text/uri-list drops of local file:// URIs. The page
// never sees them: the plug-in gets the files and where they landed, the page only the position.

GdkAtom uriListTarget(GtkWidget* widget, GdkDragContext* context)
{
    GtkTargetList* accepted = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_uri_targets(accepted, 0);
    const auto target = gtk_drag_dest_find_target(widget, context, accepted);
    gtk_target_list_unref(accepted);
    return target;
}

gboolean onFileDragMotion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer)
{
    auto* view = viewOf(WEBKIT_WEB_VIEW(widget));
    // The view's own drag out of the page is WebKit's business.
    if (view == nullptr || view->dragRequest != 0 || gtk_drag_get_source_widget(context) != nullptr ||
        uriListTarget(widget, context) == GDK_NONE)
        return FALSE;
    view->fileDrag = true;
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    Message message("fileDrag");
    message.set("view", view->id).set("x", x).set("y", y).flag("over", true);
    send(message);
    return TRUE;
}

void onFileDragLeave(GtkWidget* widget, GdkDragContext*, guint, gpointer)
{
    auto* view = viewOf(WEBKIT_WEB_VIEW(widget));
    if (view == nullptr || !view->fileDrag)
        return;
    g_signal_stop_emission_by_name(widget, "drag-leave");
    // A drop also leaves first; the drop itself still follows.
    Message message("fileDrag");
    message.set("view", view->id)
        .set("x", static_cast<gint64>(0))
        .set("y", static_cast<gint64>(0))
        .flag("over", false);
    send(message);
}

gboolean onFileDrop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer)
{
    auto* view = viewOf(WEBKIT_WEB_VIEW(widget));
    if (view == nullptr || !view->fileDrag || gtk_drag_get_source_widget(context) != nullptr)
        return FALSE;
    const auto target = uriListTarget(widget, context);
    if (target == GDK_NONE)
    {
        view->fileDrag = false;
        gtk_drag_finish(context, FALSE, FALSE, time);
        return TRUE;
    }
    gtk_drag_get_data(widget, context, target, time);
    return TRUE;
}

void onFileDataReceived(GtkWidget* widget, GdkDragContext* context, gint x, gint y, GtkSelectionData* data,
                        guint, guint time, gpointer)
{
    auto* view = viewOf(WEBKIT_WEB_VIEW(widget));
    if (view == nullptr || !view->fileDrag)
        return;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    view->fileDrag = false;
    std::string local;
    int count = 0;
    gchar** uris = gtk_selection_data_get_uris(data);
    for (gchar** uri = uris; uri != nullptr && *uri != nullptr && count < 64; ++uri)
    {
        gchar* host = nullptr;
        gchar* path = g_filename_from_uri(*uri, &host, nullptr);
        const bool isLocal = path != nullptr && (host == nullptr || std::strcmp(host, "localhost") == 0);
        if (isLocal && std::strchr(*uri, '\n') == nullptr)
        {
            local += *uri;
            local += "\n";
            ++count;
        }
        g_free(path);
        g_free(host);
    }
    g_strfreev(uris);
    gtk_drag_finish(context, count > 0, FALSE, time);
    if (count == 0)
        return;
    Message message("filesDropped");
    message.set("view", view->id).set("x", x).set("y", y).set("uris", local.c_str());
    send(message);
}

void onDragDataGet(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer user)
{
    auto* view = findView(GPOINTER_TO_SIZE(user));
    if (view == nullptr || view->dragUri.empty())
        return;
    gchar* uris[] = {const_cast<gchar*>(view->dragUri.c_str()), nullptr};
    gtk_selection_data_set_uris(data, uris);
}

void onDragEnd(GtkWidget* widget, GdkDragContext* context, gpointer user)
{
    auto* view = findView(GPOINTER_TO_SIZE(user));
    if (view == nullptr || view->dragRequest == 0)
        return;
    gint x = 0, y = 0;
    if (auto* device = gdk_drag_context_get_device(context))
        gdk_device_get_position(device, nullptr, &x, &y);
    Message message("dragEnded");
    message.set("view", view->id).set("request", view->dragRequest).set("x", x).set("y", y);
    send(message);
    view->dragRequest = 0;
    view->dragUri.clear();

    // The drag swallowed the release: hand WebKit one so that the page sees no stuck button.
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(view->web));
    if (view->pressed && window != nullptr)
    {
        GdkEvent* release = gdk_event_new(GDK_BUTTON_RELEASE);
        release->button.window = GDK_WINDOW(g_object_ref(window));
        release->button.send_event = TRUE;
        release->button.time = GDK_CURRENT_TIME;
        release->button.button = 1;
        gint wx = 0, wy = 0;
        gdk_window_get_origin(window, &wx, &wy);
        release->button.x = x - wx;
        release->button.y = y - wy;
        release->button.x_root = x;
        release->button.y_root = y;
        gdk_event_set_device(release, gdk_drag_context_get_device(context));
        gtk_widget_event(GTK_WIDGET(view->web), release);
        gdk_event_free(release);
    }
    view->pressed = false;
    view->captureMotion = false;
    rememberEvent(*view, nullptr);
    (void)widget;
}

// A cancelled or refused drop ends where it is: no icon flying back to the page.
gboolean onDragFailed(GtkWidget*, GdkDragContext*, GtkDragResult, gpointer)
{
    return TRUE;
}

void finishResource(WebKitURISchemeRequest* request, int status, const char* mime, GBytes* body)
{
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    if (mime != nullptr && *mime != '\0')
    {
        // fetch() reads the header, not the response's MIME type (WebAssembly streaming checks it).
        webkit_uri_scheme_response_set_content_type(response, mime);
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_replace(headers, "Content-Type", mime);
        webkit_uri_scheme_response_set_http_headers(response, headers);
    }
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void finishMissing(WebKitURISchemeRequest* request)
{
    GBytes* empty = g_bytes_new(nullptr, 0);
    finishResource(request, 404, "text/plain", empty);
    g_bytes_unref(empty);
}

void onSchemeRequest(WebKitURISchemeRequest* request, gpointer)
{
    WebKitWebView* web = webkit_uri_scheme_request_get_web_view(request);
    View* view = web != nullptr ? viewOf(web) : nullptr;
    GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
    if (view == nullptr || uri == nullptr || g_strcmp0(g_uri_get_host(uri), resourceHost) != 0)
    {
        if (uri != nullptr)
            g_uri_unref(uri);
        finishMissing(request);
        return;
    }
    const char* path = g_uri_get_path(uri);
    const auto id = helper.nextRequest++;
    helper.resources[id] = {view->id, WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))};
    Message message("resourceRequest");
    message.set("view", view->id)
        .set("request", id)
        .set("path", path != nullptr && *path != '\0' ? path : "/");
    send(message);
    g_uri_unref(uri);
}

//==============================================================================
// Visibility. A host that hides its plug-in window unmaps one of the plug's ancestors, which X reports to
// nobody below it: the helper watches every ancestor's structure events and counts a view as shown while its
// plug's window is viewable. A hidden view's web view is unmapped, so the page reads as hidden
// (document.visibilityState) and WebKit stops painting it.

void watchAncestors(Display* display, Window window)
{
    for (int depth = 0; depth < 64; ++depth)
    {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, window, &root, &parent, &children, &count) == 0)
            return;
        if (children != nullptr)
            XFree(children);
        if (parent == 0 || parent == root)
            return;
        if (helper.watchedAncestors.insert(parent).second)
        {
            XWindowAttributes attributes;
            if (XGetWindowAttributes(display, parent, &attributes) != 0)
                XSelectInput(display, parent, attributes.your_event_mask | StructureNotifyMask);
        }
        window = parent;
    }
}

void setShown(View& view, bool shown)
{
    if (view.shown == shown)
        return;
    view.shown = shown;
    if (shown)
        gtk_widget_show(GTK_WIDGET(view.web));
    else
        gtk_widget_hide(GTK_WIDGET(view.web));
    Message message("visibility");
    message.set("view", view.id).flag("shown", shown);
    send(message);
}

gboolean checkVisibility(gpointer)
{
    helper.visibilityCheck = 0;
    GdkDisplay* gdkDisplay = gdk_display_get_default();
    Display* display = GDK_DISPLAY_XDISPLAY(gdkDisplay);
    gdk_x11_display_error_trap_push(gdkDisplay);
    for (auto& entry : helper.views)
    {
        View& view = *entry.second;
        GdkWindow* window = gtk_widget_get_window(view.plug);
        bool viewable = false;
        if (window != nullptr)
        {
            const Window plug = GDK_WINDOW_XID(window);
            XWindowAttributes attributes;
            viewable =
                XGetWindowAttributes(display, plug, &attributes) != 0 && attributes.map_state == IsViewable;
            watchAncestors(display, plug);
        }
        setShown(view, viewable);
    }
    gdk_x11_display_error_trap_pop_ignored(gdkDisplay);
    return G_SOURCE_REMOVE;
}

void queueVisibilityCheck()
{
    if (helper.visibilityCheck == 0)
        helper.visibilityCheck = g_idle_add(checkVisibility, nullptr);
}

GdkFilterReturn onXEvent(GdkXEvent* native, GdkEvent*, gpointer)
{
    const auto* event = static_cast<XEvent*>(native);
    if (event->type == MapNotify || event->type == UnmapNotify || event->type == ReparentNotify)
        queueVisibilityCheck();
    else if (event->type == DestroyNotify)
        helper.watchedAncestors.erase(event->xdestroywindow.window);
    else if (event->type == FocusOut && event->xfocus.mode == NotifyNormal &&
             event->xfocus.detail != NotifyInferior)
        onPlugFocusOut(event->xfocus.window);
    return GDK_FILTER_CONTINUE;
}

void destroyView(gint64 id)
{
    auto* view = findView(id);
    if (view == nullptr)
        return;
    helper.views.erase(id);
    for (auto it = helper.resources.begin(); it != helper.resources.end();)
    {
        if (it->second.first == id)
        {
            finishMissing(it->second.second);
            g_object_unref(it->second.second);
            it = helper.resources.erase(it);
        }
        else
            ++it;
    }
    for (auto it = helper.decisions.begin(); it != helper.decisions.end();)
    {
        if (it->second.first == id)
        {
            webkit_policy_decision_ignore(it->second.second);
            g_object_unref(it->second.second);
            it = helper.decisions.erase(it);
        }
        else
            ++it;
    }
    g_object_set_data(G_OBJECT(view->web), "velto-view", nullptr);
    rememberEvent(*view, nullptr);
    gtk_widget_destroy(view->plug);
    delete view;
}

// The page's background from the first frame on: the plug's window, the web view and anything the page has
// not painted yet show it, never the toolkits' white.
void paintBackground(View& view, const char* colour)
{
    GdkRGBA rgba{0.0, 0.0, 0.0, 1.0};
    if (colour == nullptr || !gdk_rgba_parse(&rgba, colour))
        return;
    rgba.alpha = 1.0;
    webkit_web_view_set_background_color(view.web, &rgba);
    gchar* css = g_strdup_printf("window { background-color: %s; }", colour);
    GtkCssProvider* provider = gtk_css_provider_new();
    if (gtk_css_provider_load_from_data(provider, css, -1, nullptr))
        gtk_style_context_add_provider(gtk_widget_get_style_context(view.plug), GTK_STYLE_PROVIDER(provider),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
    g_free(css);
    gtk_widget_realize(view.plug);
    if (GdkWindow* window = gtk_widget_get_window(view.plug))
        gdk_window_set_background_rgba(window, &rgba);
}

void createView(gint64 id, const char* initialisationData, const char* background)
{
    if (id <= 0 || findView(id) != nullptr)
        return;
    auto* view = new View;
    view->id = id;

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    if (initialisationData != nullptr)
    {
        std::string script = velto::webview::integrationScript;
        const std::string marker = "@INITIALISATION_DATA@";
        script.replace(script.find(marker), marker.size(), initialisationData);
        WebKitUserScript* user =
            webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, user);
        webkit_user_script_unref(user);
        g_signal_connect(content, "script-message-received::__juce__", G_CALLBACK(onScriptMessage),
                         GSIZE_TO_POINTER(id));
        webkit_user_content_manager_register_script_message_handler(content, "__juce__");
    }

    WebKitSettings* settings = webkit_settings_new();
    // No GPU under Xvfb or in many hosts; software rendering is also the lighter one.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // Every window.open reaches the new-window decision (and is refused there) instead of a silent block.
    webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    // The page is one document served from memory: it plays no media, draws no WebGL, stores nothing in the
    // browser and never goes back, so none of that is set up or kept.
    g_object_set(settings, "enable-webgl", FALSE, "enable-webaudio", FALSE, "enable-media", FALSE,
                 "enable-mediasource", FALSE, "enable-media-stream", FALSE, "enable-webrtc", FALSE,
                 "enable-encrypted-media", FALSE, "enable-page-cache", FALSE, "enable-html5-database", FALSE,
                 "enable-html5-local-storage", FALSE, nullptr);

    giveGlBackToWebProcess();
    // Views of one helper share one web process (related views), which keeps a second editor cheap.
    WebKitWebView* related = helper.views.empty() ? nullptr : helper.views.begin()->second->web;
    if (related != nullptr)
        view->web = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings",
                                                 settings, "user-content-manager", content, nullptr));
    else
        view->web =
            WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", helper.context, "settings",
                                         settings, "user-content-manager", content, nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    g_object_set_data(G_OBJECT(view->web), "velto-view", GSIZE_TO_POINTER(id));

    g_signal_connect(view->web, "decide-policy", G_CALLBACK(onDecidePolicy), nullptr);
    g_signal_connect(view->web, "create", G_CALLBACK(onCreate), nullptr);
    g_signal_connect(view->web, "load-changed", G_CALLBACK(onLoadChanged), nullptr);
    g_signal_connect(view->web, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), nullptr);
    g_signal_connect(view->web, "button-press-event", G_CALLBACK(onButtonPress), nullptr);
    g_signal_connect(view->web, "button-release-event", G_CALLBACK(onButtonRelease), nullptr);
    g_signal_connect(view->web, "motion-notify-event", G_CALLBACK(onMotion), nullptr);
    g_signal_connect(view->web, "enter-notify-event", G_CALLBACK(onCrossing), nullptr);
    g_signal_connect(view->web, "leave-notify-event", G_CALLBACK(onCrossing), nullptr);
    g_signal_connect(view->web, "drag-motion", G_CALLBACK(onFileDragMotion), nullptr);
    g_signal_connect(view->web, "drag-leave", G_CALLBACK(onFileDragLeave), nullptr);
    g_signal_connect(view->web, "drag-drop", G_CALLBACK(onFileDrop), nullptr);
    g_signal_connect(view->web, "drag-data-received", G_CALLBACK(onFileDataReceived), nullptr);

    view->plug = gtk_plug_new(0);
    g_signal_connect(view->plug, "drag-data-get", G_CALLBACK(onDragDataGet), GSIZE_TO_POINTER(id));
    g_signal_connect(view->plug, "drag-end", G_CALLBACK(onDragEnd), GSIZE_TO_POINTER(id));
    g_signal_connect(view->plug, "drag-failed", G_CALLBACK(onDragFailed), nullptr);
    gtk_container_add(GTK_CONTAINER(view->plug), GTK_WIDGET(view->web));
    paintBackground(*view, background);
    gtk_widget_show_all(view->plug);
    if (GdkWindow* window = gtk_widget_get_window(view->plug))
    {
        Display* display = GDK_WINDOW_XDISPLAY(window);
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, GDK_WINDOW_XID(window), &attributes) != 0)
            XSelectInput(display, GDK_WINDOW_XID(window), attributes.your_event_mask | FocusChangeMask);
    }
    helper.views[id] = view;
    queueVisibilityCheck();

    Message message("created");
    message.set("view", id).set("window", static_cast<gint64>(gtk_plug_get_id(GTK_PLUG(view->plug))));
    send(message);
}

void evaluate(View& view, const char* eventId, const char* payload)
{
    auto quote = [](const char* text)
    {
        JsonNode* node = json_node_new(JSON_NODE_VALUE);
        json_node_set_string(node, text);
        gchar* quoted = json_to_string(node, FALSE);
        std::string result(quoted);
        g_free(quoted);
        json_node_unref(node);
        return result;
    };
    const std::string script = "if (window.__JUCE__ !== undefined) window.__JUCE__.backend.emitByBackend(" +
                               quote(eventId) + ", " + quote(payload) + ");";
    webkit_web_view_evaluate_javascript(view.web, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
}

struct Evaluation
{
    gint64 view;
    gint64 request;
};

void onEvaluated(GObject* source, GAsyncResult* result, gpointer data)
{
    const std::unique_ptr<Evaluation> evaluation(static_cast<Evaluation*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    Message message("evaluated");
    message.set("view", evaluation->view).set("request", evaluation->request);
    if (value == nullptr)
    {
        message.set("error", error != nullptr ? error->message : "The script failed.");
    }
    else
    {
        gchar* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
        if (json != nullptr && std::strlen(json) > (1u << 20)) // the plug-in reads at most this much
            message.set("error", "The script's value is too large.");
        else
            message.set("json", json != nullptr ? json : "null");
        g_free(json);
        g_object_unref(value);
    }
    g_clear_error(&error);
    send(message);
}

void evaluateScript(View& view, gint64 request, const char* script)
{
    if (script == nullptr)
        return;
    webkit_web_view_evaluate_javascript(view.web, script, -1, nullptr, nullptr, nullptr, onEvaluated,
                                        new Evaluation{view.id, request});
}

void startDrag(View& view, gint64 request, const char* file)
{
    gchar* uri =
        file != nullptr && g_path_is_absolute(file) ? g_filename_to_uri(file, nullptr, nullptr) : nullptr;
    GdkDragContext* context = nullptr;
    if (uri != nullptr && view.pressed && view.lastEvent != nullptr && view.dragRequest == 0)
    {
        view.dragRequest = request;
        view.dragUri = uri;
        GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
        gtk_target_list_add_uri_targets(targets, 0);
        context =
            gtk_drag_begin_with_coordinates(view.plug, targets, GDK_ACTION_COPY, 1, view.lastEvent, -1, -1);
        gtk_target_list_unref(targets);
        if (context != nullptr)
            gtk_drag_set_icon_name(context, "audio-x-generic", 16, 16);
        else
        {
            view.dragRequest = 0;
            view.dragUri.clear();
        }
    }
    g_free(uri);
    Message message("dragStarted");
    message.set("view", view.id).set("request", request).flag("started", context != nullptr);
    send(message);
}

//==============================================================================
// Incoming messages

bool readInt(JsonObject* object, const char* name, gint64& out)
{
    JsonNode* node = json_object_get_member(object, name);
    if (node == nullptr || json_node_get_value_type(node) != G_TYPE_INT64)
        return false;
    out = json_node_get_int(node);
    return true;
}

const char* readString(JsonObject* object, const char* name)
{
    JsonNode* node = json_object_get_member(object, name);
    if (node == nullptr || json_node_get_value_type(node) != G_TYPE_STRING)
        return nullptr;
    return json_node_get_string(node);
}

bool readBool(JsonObject* object, const char* name, bool& out)
{
    JsonNode* node = json_object_get_member(object, name);
    if (node == nullptr || json_node_get_value_type(node) != G_TYPE_BOOLEAN)
        return false;
    out = json_node_get_boolean(node) != FALSE;
    return true;
}

void handleFrame(const velto::frame::Frame& frame)
{
    JsonParser* parser = json_parser_new();
    if (!json_parser_load_from_data(parser, frame.json.data(), static_cast<gssize>(frame.json.size()),
                                    nullptr) ||
        !JSON_NODE_HOLDS_OBJECT(json_parser_get_root(parser)))
    {
        g_object_unref(parser);
        return;
    }
    JsonObject* object = json_node_get_object(json_parser_get_root(parser));
    const std::string kind = readString(object, "kind") != nullptr ? readString(object, "kind") : "";
    gint64 id = 0, request = 0;
    readInt(object, "view", id);
    readInt(object, "request", request);
    View* view = findView(id);

    if (kind == "create")
        createView(id, readString(object, "init"), readString(object, "background"));
    else if (kind == "destroy")
        destroyView(id);
    else if (kind == "navigate" && view != nullptr)
    {
        const char* url = readString(object, "url");
        if (isNavigable(url))
            webkit_web_view_load_uri(view->web, url);
    }
    else if (kind == "resource")
    {
        const auto found = helper.resources.find(request);
        gint64 status = 404;
        readInt(object, "status", status);
        if (found != helper.resources.end())
        {
            GBytes* body = g_bytes_new(frame.binary.data(), frame.binary.size());
            finishResource(found->second.second,
                           status >= 100 && status < 600 ? static_cast<int>(status) : 500,
                           readString(object, "mime"), body);
            g_bytes_unref(body);
            g_object_unref(found->second.second);
            helper.resources.erase(found);
        }
    }
    else if (kind == "decision")
    {
        const auto found = helper.decisions.find(request);
        bool allow = false;
        readBool(object, "allow", allow);
        if (found != helper.decisions.end())
        {
            auto* decision = found->second.second;
            auto* action = webkit_navigation_policy_decision_get_navigation_action(
                WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            // Only the resource origin is ever navigable, whatever the answer.
            if (allow &&
                isNavigable(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action))))
                webkit_policy_decision_use(decision);
            else
                webkit_policy_decision_ignore(decision);
            g_object_unref(decision);
            helper.decisions.erase(found);
        }
    }
    else if (kind == "emit" && view != nullptr)
    {
        const char* event = readString(object, "event");
        const char* payload = readString(object, "payload");
        if (event != nullptr && payload != nullptr)
            evaluate(*view, event, payload);
    }
    else if (kind == "evaluate" && view != nullptr)
        evaluateScript(*view, request, readString(object, "script"));
    else if (kind == "startDrag" && view != nullptr)
        startDrag(*view, request, readString(object, "file"));
    else if (kind == "captureMotion" && view != nullptr)
    {
        bool on = false;
        readBool(object, "on", on);
        view->captureMotion = on && view->pressed;
    }
    g_object_unref(parser);
}

gboolean onReadable(gint fd, GIOCondition, gpointer)
{
    std::uint8_t buffer[65536];
    std::vector<velto::frame::Frame> frames;
    for (;;)
    {
        const auto received = ::read(fd, buffer, sizeof buffer);
        if (received > 0)
        {
            if (!helper.reader.feed(buffer, static_cast<std::size_t>(received), frames))
            {
                quit();
                return G_SOURCE_REMOVE;
            }
            continue;
        }
        if (received < 0 && errno == EINTR)
            continue;
        if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        // End of file: the plug-in closed the view layer or died.
        for (auto& frame : frames)
            handleFrame(frame);
        quit();
        return G_SOURCE_REMOVE;
    }
    for (auto& frame : frames)
        handleFrame(frame);
    return G_SOURCE_CONTINUE;
}

gboolean onTerminate(gpointer)
{
    quit();
    return G_SOURCE_REMOVE;
}

//==============================================================================
// Process set-up

int removeEntry(const char* path, const struct stat*, int, struct FTW*)
{
    ::remove(path);
    return 0;
}

void closeOtherDescriptors(int keep)
{
    if (DIR* dir = opendir("/proc/self/fd"))
    {
        std::vector<int> open;
        while (auto* entry = readdir(dir))
        {
            const int fd = std::atoi(entry->d_name);
            if (fd > 2 && fd != keep && fd != dirfd(dir))
                open.push_back(fd);
        }
        closedir(dir);
        for (const int fd : open)
            ::close(fd);
    }
}

// Without the desktop's session bus (no address, no bus in the session's runtime folder) GLib and libdbus
// start a bus of their own ("autolaunch"), and the accessibility bridge then starts an accessibility bus on
// it: both outlive the helper. An address that leads nowhere keeps every library here, and WebKit's
// processes, from starting one. Where a desktop provides a session bus, the page's accessibility goes through
// the desktop's own accessibility bus as for any application.
void keepFromStartingASessionBus()
{
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && *address != '\0')
        return;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat info;
    if (runtime != nullptr && *runtime == '/' && ::stat((std::string(runtime) + "/bus").c_str(), &info) == 0)
        return;
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
}

// The display went away: nothing is left to show. GTK's own handler ends the helper at once and leaves the
// private folder behind, which a host that the same loss ended can no longer remove.
int onDisplayLost(Display*)
{
    if (!helper.privateDir.empty())
        nftw(helper.privateDir.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    std::_Exit(1);
}

// WebKit, GStreamer, fontconfig and Mesa write caches under XDG_CACHE_HOME, GTK writes under XDG_DATA_HOME:
// both point into a private temporary folder. The plug-in makes it and removes it once the helper has ended,
// however it ended; the helper also empties it on a clean exit. Run by hand, the helper makes its own.
bool usePrivateFolders(const char* given)
{
    std::string folder;
    if (given != nullptr)
    {
        struct stat info;
        if (!g_path_is_absolute(given) || ::lstat(given, &info) != 0 || !S_ISDIR(info.st_mode) ||
            info.st_uid != ::getuid())
            return false;
        folder = given;
    }
    else
    {
        std::string pattern = std::string(g_get_tmp_dir()) + "/velto-webview-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            return false;
        folder = pattern;
    }
    helper.privateDir = folder;
    const std::string cache = folder + "/cache", data = folder + "/data";
    g_mkdir_with_parents(cache.c_str(), 0700);
    g_mkdir_with_parents(data.c_str(), 0700);
    setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    // Without a session's runtime folder GLib falls back to ~/.cache for runtime files (dconf's flag file).
    if (std::getenv("XDG_RUNTIME_DIR") == nullptr)
    {
        const std::string runtime = folder + "/runtime";
        g_mkdir_with_parents(runtime.c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    int fd = -1;
    pid_t parent = 0;
    const char* privateDir = nullptr;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        if (std::strcmp(argv[i], "--socket") == 0)
            fd = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--parent") == 0)
            parent = static_cast<pid_t>(std::atol(argv[i + 1]));
        else if (std::strcmp(argv[i], "--private-dir") == 0)
            privateDir = argv[i + 1];
    }
    if (fd < 3 || parent <= 0)
        return 2;

    // Dies with the plug-in's process; the check closes the race with a parent that died before prctl. A
    // plug-in that died cannot remove the private folder, so its SIGTERM waits until the main loop can end
    // the helper the orderly way, which removes the folder.
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGINT);
    sigprocmask(SIG_BLOCK, &ending, nullptr);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent)
    {
        if (usePrivateFolders(privateDir))
            nftw(helper.privateDir.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
        return 0;
    }
    closeOtherDescriptors(fd);
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    helper.fd = fd;
    keepFromStartingASessionBus(); // before the private folders stand in for a missing runtime folder
    if (!usePrivateFolders(privateDir))
        return 3;

    // The page is small and mostly waits for events: JavaScriptCore's optimising tiers (DFG, FTL) cost its
    // web process about 8 MiB and buy it no speed anyone sees. WebKit's processes inherit this.
    setenv("JSC_useDFGJIT", "false", 1);
    setenv("JSC_useFTLJIT", "false", 1);
    hideGlFromHelper();
    gdk_set_allowed_backends("x11");
    int status = 0;
    if (gtk_init_check(nullptr, nullptr))
    {
        XSetIOErrorHandler(onDisplayLost); // after GTK's, which it replaces
        WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
        helper.context = webkit_web_context_new_with_website_data_manager(data);
        g_object_unref(data);
        webkit_web_context_set_cache_model(helper.context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
        webkit_web_context_register_uri_scheme(helper.context, "juce", onSchemeRequest, nullptr, nullptr);
        // The resource origin behaves like a secure web origin: ES modules, fetch and WebAssembly work there.
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(helper.context);
        webkit_security_manager_register_uri_scheme_as_secure(security, "juce");
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "juce");

        gdk_window_add_filter(nullptr, onXEvent, nullptr);
        g_unix_signal_add(SIGTERM, onTerminate, nullptr);
        g_unix_signal_add(SIGINT, onTerminate, nullptr);
        sigprocmask(SIG_UNBLOCK, &ending, nullptr);
        g_unix_fd_add(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), onReadable, nullptr);
        gtk_main();

        while (!helper.views.empty())
            destroyView(helper.views.begin()->first);
    }
    else
        status = 4;

    nftw(helper.privateDir.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    // Skips the toolkits' exit-time teardown, which can hang on a vanished display or plug-in.
    std::_Exit(status);
}
