/*
 * Carries strings between the page and the plug-in in both directions. makeContentManager injects
 * the integration script and registers the handler through which onScriptMessage forwards what the
 * page posts. The other way, emitToPage raises an event in the page and expects nothing back,
 * while evaluateScript runs a script whose outcome onEvaluated reports under the caller's request
 * number. Size limits apply to what leaves the page, not to what enters it.
 */
#include "Scripts.h"

#include "Channel.h"
#include "IntegrationScript.h"
#include "MessageKinds.h"
#include "Views.h"

#include <cstring>
#include <memory>
#include <string>

namespace velto::webview
{
namespace
{

// Page messages beyond this are dropped here: the plug-in refuses longer ones anyway. Escaped for its frame,
// a shorter one may still outgrow what the plug-in reads; send drops that one.
constexpr gsize maxPageMessage = 1u << 20;
// The plug-in reads at most this much of a script's value.
constexpr gsize maxScriptValue = 1u << 20;

// The view is found through the id createView stores on the content manager; once destroyView has
// cleared it, late messages are dropped.
void onScriptMessage(WebKitUserContentManager* content, WebKitJavascriptResult* result, gpointer data)
{
    auto& context = *static_cast<Context*>(data);
    auto* view = viewOf(context, G_OBJECT(content));
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (view == nullptr || !jsc_value_is_string(value))
        return;
    gchar* text = jsc_value_to_string(value);
    // strlen counts UTF-8 bytes, not characters; a message of exactly 1048576 bytes still passes.
    if (text != nullptr && std::strlen(text) <= maxPageMessage)
    {
        Message message(helper::kind::message);
        message.set("view", view->id).set("body", text);
        send(context, message);
    }
    g_free(text);
}

// Makes a JavaScript string literal by way of JSON, so quotes, backslashes and line breaks cannot
// end it early: a"b becomes "a\"b".
std::string quote(const char* text)
{
    JsonNode* node = json_node_new(JSON_NODE_VALUE);
    json_node_set_string(node, text);
    gchar* quoted = json_to_string(node, FALSE);
    std::string result(quoted);
    g_free(quoted);
    json_node_unref(node);
    return result;
}

// Travels with one evaluation, from evaluateScript to onEvaluated, which frees it. It holds the
// view's id rather than a pointer because the view may be destroyed while the script runs.
struct Evaluation
{
    Context* context;
    gint64 view;
    gint64 request;
};

void onEvaluated(GObject* source, GAsyncResult* result, gpointer data)
{
    const std::unique_ptr<Evaluation> evaluation(static_cast<Evaluation*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    Message message(helper::kind::evaluated);
    message.set("view", evaluation->view).set("request", evaluation->request);
    if (value == nullptr)
    {
        message.set("error", error != nullptr ? error->message : "The script failed.");
    }
    else
    {
        // undefined has no JSON form, so it is reported as null.
        gchar* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
        if (json != nullptr && std::strlen(json) > maxScriptValue)
            message.set("error", "The script's value is too large.");
        else
            message.set("json", json != nullptr ? json : "null");
        g_free(json);
        g_object_unref(value);
    }
    g_clear_error(&error);
    send(*evaluation->context, message);
}

} // namespace

// The caller owns the returned reference. Without initialisation data the manager stays bare, with
// neither script nor message handler.
WebKitUserContentManager* makeContentManager(Context& context, const char* initialisationData)
{
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    if (initialisationData == nullptr)
        return content;
    std::string script = integrationScript;
    const std::string marker = "@INITIALISATION_DATA@";
    // The data goes into the script's source unescaped, so it has to be a valid JavaScript
    // expression there, as a JSON object is.
    script.replace(script.find(marker), marker.size(), initialisationData);
    WebKitUserScript* user =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user);
    webkit_user_script_unref(user);
    // Connected before the handler is registered, so no message can arrive unheard.
    g_signal_connect(content, "script-message-received::__juce__", G_CALLBACK(onScriptMessage), &context);
    webkit_user_content_manager_register_script_message_handler(content, "__juce__");
    return content;
}

void emitToPage(View& view, const char* eventId, const char* payload)
{
    // The guard makes this a no-op in a document without the integration script. The payload
    // arrives as a string, not an object: {"n":1} is passed as "{\"n\":1}".
    const std::string script = "if (window.__JUCE__ !== undefined) window.__JUCE__.backend.emitByBackend(" +
                               quote(eventId) + ", " + quote(payload) + ");";
    webkit_web_view_evaluate_javascript(view.web, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
}

void evaluateScript(Context& context, View& view, gint64 request, const char* script)
{
    if (script == nullptr)
        return;
    webkit_web_view_evaluate_javascript(view.web, script, -1, nullptr, nullptr, nullptr, onEvaluated,
                                        new Evaluation{&context, view.id, request});
}

} // namespace velto::webview
