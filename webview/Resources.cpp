/*
 * Turns page requests for the resource origin into messages to the plug-in and turns its answers
 * back into WebKit responses. onSchemeRequest parks an accepted request in context.resources under
 * a fresh number; answerResource looks that number up and finishes the request. Requests that are
 * not accepted get a 404 at once, and dropResourcesOf gives the same ending to those still parked
 * when their view goes. Each parked request holds one reference, released when its entry is
 * erased.
 */
#include "Resources.h"

#include "Channel.h"
#include "MessageKinds.h"
#include "Views.h"

#include <libsoup/soup.h>

namespace velto::webview
{
namespace
{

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
        // The response takes ownership of these headers, so they are not released here.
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

} // namespace

void onSchemeRequest(WebKitURISchemeRequest* request, gpointer data)
{
    auto& context = *static_cast<Context*>(data);
    WebKitWebView* web = webkit_uri_scheme_request_get_web_view(request);
    View* view = web != nullptr ? viewOf(context, G_OBJECT(web)) : nullptr;
    GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
    // g_strcmp0 copes with a URI that has no host.
    if (view == nullptr || uri == nullptr || g_strcmp0(g_uri_get_host(uri), resourceHost) != 0)
    {
        if (uri != nullptr)
            g_uri_unref(uri);
        finishMissing(request);
        return;
    }
    const char* path = g_uri_get_path(uri);
    // The counter is shared with the navigation decisions, so a number never stands for one of
    // each.
    const auto id = context.nextRequest++;
    context.resources[id] = {view->id, WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))};
    Message message(helper::kind::resourceRequest);
    message.set("view", view->id)
        .set("request", id)
        .set("path", path != nullptr && *path != '\0' ? path : "/");
    send(context, message);
    g_uri_unref(uri);
}

void answerResource(Context& context, gint64 request, gint64 status, const char* mime,
                    const std::uint8_t* body, std::size_t size)
{
    // A number without an entry was answered already or went with its view.
    const auto found = context.resources.find(request);
    if (found == context.resources.end())
        return;
    // g_bytes_new copies the body, so the caller's buffer need not outlive this call.
    GBytes* bytes = g_bytes_new(body, size);
    // The range is checked before narrowing to int: 404 stays 404, while 99 or 600 becomes 500.
    finishResource(found->second.second, status >= 100 && status < 600 ? static_cast<int>(status) : 500, mime,
                   bytes);
    g_bytes_unref(bytes);
    g_object_unref(found->second.second);
    context.resources.erase(found);
}

void dropResourcesOf(Context& context, gint64 view)
{
    for (auto it = context.resources.begin(); it != context.resources.end();)
    {
        if (it->second.first == view)
        {
            finishMissing(it->second.second);
            g_object_unref(it->second.second);
            it = context.resources.erase(it);
        }
        else
            ++it;
    }
}

} // namespace velto::webview
