/*
 * Builds, tracks and tears down the web views and routes their WebKit signals to the plug-in as
 * messages. Each view's id is stored on its web view, plug and content manager, so a handler gets
 * from the object back to the view through viewOf, or to null once the view is gone. A navigation
 * is parked in context.decisions by onDecidePolicy until decide settles it with the plug-in's
 * answer, or destroyView refuses it. New windows are refused at once and only reported.
 */
#include "Views.h"

#include "Channel.h"
#include "DragSource.h"
#include "DropTarget.h"
#include "Keyboard.h"
#include "MessageKinds.h"
#include "PointerInput.h"
#include "Process.h"
#include "Resources.h"
#include "Scripts.h"
#include "Visibility.h"

#include <gtk/gtkx.h>

namespace velto::webview
{
namespace
{

constexpr const char* viewKey = "velto-view";

// The prefix ends in a slash, so a longer host that merely begins with juce.backend does not
// match. A null address is not navigable.
bool isNavigable(const char* uri)
{
    return uri != nullptr && (g_str_has_prefix(uri, resourceRoot) || g_strcmp0(uri, "about:blank") == 0);
}

void sendNewWindow(Context& context, View& view, const char* uri)
{
    Message message(helper::kind::newWindow);
    message.set("view", view.id).set("url", uri);
    send(context, message);
}

// Returning TRUE tells WebKit that the decision is handled here, even when it is still open.
// Responses and new windows are settled at once; only navigations wait for the plug-in.
gboolean onDecidePolicy(WebKitWebView* web, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                        gpointer data)
{
    auto& context = *static_cast<Context*>(data);
    auto* view = viewOf(context, G_OBJECT(web));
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
        // Refused before the plug-in hears of it: the message only reports the address, and no
        // answer is awaited.
        webkit_policy_decision_ignore(decision);
        sendNewWindow(context, *view, uri);
        return TRUE;
    }
    // The plug-in decides every navigation; the decision waits for its answer.
    const auto request = context.nextRequest++;
    // The added reference keeps the decision alive after this handler returns; decide or
    // destroyView releases it. The view's id is kept beside it so that destroyView can find the
    // decisions of one view.
    context.decisions[request] = {view->id, WEBKIT_POLICY_DECISION(g_object_ref(decision))};
    Message message(helper::kind::navigation);
    message.set("view", view->id).set("request", request).set("url", uri);
    send(context, message);
    return TRUE;
}

// Returning null tells WebKit that no view is made for the request; the plug-in only learns the
// address.
GtkWidget* onCreate(WebKitWebView* web, WebKitNavigationAction* action, gpointer data)
{
    auto& context = *static_cast<Context*>(data);
    if (auto* view = viewOf(context, G_OBJECT(web)))
        sendNewWindow(context, *view,
                      webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
    return nullptr;
}

void onLoadChanged(WebKitWebView* web, WebKitLoadEvent event, gpointer data)
{
    auto& context = *static_cast<Context*>(data);
    auto* view = viewOf(context, G_OBJECT(web));
    if (view == nullptr || event != WEBKIT_LOAD_FINISHED)
        return;
    Message message(helper::kind::loaded);
    message.set("view", view->id).set("url", webkit_web_view_get_uri(web));
    send(context, message);
}

// Only reports the loss: the view stays registered, and neither a reload nor its removal starts
// here.
void onWebProcessTerminated(WebKitWebView* web, WebKitWebProcessTerminationReason, gpointer data)
{
    auto& context = *static_cast<Context*>(data);
    if (auto* view = viewOf(context, G_OBJECT(web)))
    {
        Message message(helper::kind::crashed);
        message.set("view", view->id);
        send(context, message);
    }
}

WebKitSettings* makeSettings()
{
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
    return settings;
}

// The page's background from the first frame on: the plug's window, the web view and anything the page has
// not painted yet show it, never the toolkits' white.
void paintBackground(View& view, const char* colour)
{
    // A missing or unreadable colour leaves the toolkits' defaults in place.
    GdkRGBA rgba{0.0, 0.0, 0.0, 1.0};
    if (colour == nullptr || !gdk_rgba_parse(&rgba, colour))
        return;
    // The web view is kept opaque: a colour with alpha 0.5 is painted there with alpha 1.
    rgba.alpha = 1.0;
    webkit_web_view_set_background_color(view.web, &rgba);
    gchar* css = g_strdup_printf("window { background-color: %s; }", colour);
    GtkCssProvider* provider = gtk_css_provider_new();
    if (gtk_css_provider_load_from_data(provider, css, -1, nullptr))
        gtk_style_context_add_provider(gtk_widget_get_style_context(view.plug), GTK_STYLE_PROVIDER(provider),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
    g_free(css);
    // The plug has no GdkWindow until it is realized. Doing that here, before createView shows the
    // plug, sets the background before the window is first mapped.
    gtk_widget_realize(view.plug);
    if (GdkWindow* window = gtk_widget_get_window(view.plug))
        gdk_window_set_background_rgba(window, &rgba);
}

} // namespace

View* findView(Context& context, gint64 id)
{
    const auto found = context.views.find(id);
    return found != context.views.end() ? found->second : nullptr;
}

// An object without the key, or with it cleared, reads as id 0. createView refuses ids below 1, so
// 0 finds no view.
View* viewOf(Context& context, GObject* object)
{
    return findView(context, static_cast<gint64>(GPOINTER_TO_SIZE(g_object_get_data(object, viewKey))));
}

// Assembles the view, registers it, and only then announces it. An id that is not positive or
// already in use is ignored without a message.
void createView(Context& context, gint64 id, const char* initialisationData, const char* background)
{
    if (id <= 0 || findView(context, id) != nullptr)
        return;
    auto* view = new View;
    view->id = id;

    WebKitUserContentManager* content = makeContentManager(context, initialisationData);
    // Stored as a number in the pointer, not as an address, so a late signal leads to a failed
    // lookup rather than to a freed view.
    g_object_set_data(G_OBJECT(content), viewKey, GSIZE_TO_POINTER(id));
    WebKitSettings* settings = makeSettings();
    // Has to come before the first web view, whose web process inherits the environment. Later
    // calls find the list empty and change nothing.
    giveGlBackToWebProcess(context);
    // Views of one helper share one web process (related views), which keeps a second editor cheap.
    WebKitWebView* related = context.views.empty() ? nullptr : context.views.begin()->second->web;
    // A related view takes its web context from the existing view, so context.web is passed only
    // when there is none to relate to.
    if (related != nullptr)
        view->web = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings",
                                                 settings, "user-content-manager", content, nullptr));
    else
        view->web = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.web, "settings",
                                                 settings, "user-content-manager", content, nullptr));
    // The web view holds its own references to both by now.
    g_object_unref(settings);
    g_object_unref(content);
    g_object_set_data(G_OBJECT(view->web), viewKey, GSIZE_TO_POINTER(id));

    g_signal_connect(view->web, "decide-policy", G_CALLBACK(onDecidePolicy), &context);
    g_signal_connect(view->web, "create", G_CALLBACK(onCreate), &context);
    g_signal_connect(view->web, "load-changed", G_CALLBACK(onLoadChanged), &context);
    g_signal_connect(view->web, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), &context);
    connectPointerInput(context, *view);
    connectDropTarget(context, *view);

    // Made without a socket: the plug-in embeds it later, using the window id sent in the created
    // message.
    view->plug = gtk_plug_new(0);
    g_object_set_data(G_OBJECT(view->plug), viewKey, GSIZE_TO_POINTER(id));
    connectDragSource(context, *view);
    gtk_container_add(GTK_CONTAINER(view->plug), GTK_WIDGET(view->web));
    paintBackground(*view, background);
    gtk_widget_show_all(view->plug);
    watchPlugFocus(*view);
    // Registered before the created message goes out, so a command sent in reply finds the view.
    // Until this line viewOf returns null for its objects.
    context.views[id] = view;
    queueVisibilityCheck(context);

    Message message(helper::kind::created);
    message.set("view", id).set("window", static_cast<gint64>(gtk_plug_get_id(GTK_PLUG(view->plug))));
    send(context, message);
}

// The order matters: the view leaves the map first, so handlers that run during the teardown no
// longer find it; then its waiting requests are ended, and the widgets and the View go last.
void destroyView(Context& context, gint64 id)
{
    auto* view = findView(context, id);
    if (view == nullptr)
        return;
    context.views.erase(id);
    dropResourcesOf(context, id);
    for (auto it = context.decisions.begin(); it != context.decisions.end();)
    {
        if (it->second.first == id)
        {
            // Nobody will answer these any more, so the navigation is refused and the reference
            // taken in onDecidePolicy is released.
            webkit_policy_decision_ignore(it->second.second);
            g_object_unref(it->second.second);
            it = context.decisions.erase(it);
        }
        else
            ++it;
    }
    // WebKit or GTK may hold these objects beyond this call; without the key their late signals
    // lead to no view. The content manager is reached through the web view, so this has to precede
    // the plug's destruction.
    g_object_set_data(G_OBJECT(view->web), viewKey, nullptr);
    g_object_set_data(G_OBJECT(webkit_web_view_get_user_content_manager(view->web)), viewKey, nullptr);
    g_object_set_data(G_OBJECT(view->plug), viewKey, nullptr);
    rememberEvent(*view, nullptr);
    // Destroys the web view inside it too. The View is deleted only afterwards, since the connect
    // functions in createView were given a reference to it.
    gtk_widget_destroy(view->plug);
    delete view;
}

// Other addresses are dropped without a message.
void navigate(View& view, const char* url)
{
    if (isNavigable(url))
        webkit_web_view_load_uri(view.web, url);
}

// The first answer erases the entry, so a repeated or late one finds nothing and is ignored.
void decide(Context& context, gint64 request, bool allow)
{
    const auto found = context.decisions.find(request);
    if (found == context.decisions.end())
        return;
    auto* decision = found->second.second;
    // The cast holds because onDecidePolicy parks only navigation decisions; the other types are
    // settled there.
    auto* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    // Only the resource origin is ever navigable, whatever the answer.
    if (allow && isNavigable(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action))))
        webkit_policy_decision_use(decision);
    else
        webkit_policy_decision_ignore(decision);
    g_object_unref(decision);
    context.decisions.erase(found);
}

} // namespace velto::webview
