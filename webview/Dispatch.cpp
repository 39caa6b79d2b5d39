/*
 * Turns the bytes waiting on the plug-in's socket into calls on the open views. onReadable drains
 * the descriptor into context.reader, which cuts the stream into frames; handleFrame then parses
 * the JSON of each, finds its kind in the routes table and calls that handler with an Incoming.
 * Handling starts only once the socket is drained or ended, and goes in arrival order. The object,
 * strings and bytes a handler receives belong to the parser or the frame, so they last no longer
 * than its call.
 */
#include "Dispatch.h"

#include "DragSource.h"
#include "MessageKinds.h"
#include "PointerInput.h"
#include "Process.h"
#include "Resources.h"
#include "Scripts.h"
#include "Views.h"

#include <json-glib/json-glib.h>

#include <cerrno>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace velto::webview
{
namespace
{

// One message from the plug-in, with the members every kind may name.
struct Incoming
{
    JsonObject* object;
    const frame::Frame& frame;
    gint64 viewId;
    gint64 request;
    View* view; // null when the message names no open view
};

// A member of another type counts as missing: json-glib stores 3 as a 64-bit integer but 3.0 as a
// double, so 3.0 yields the fallback.
gint64 readInt(JsonObject* object, const char* name, gint64 fallback)
{
    JsonNode* node = json_object_get_member(object, name);
    if (node == nullptr || json_node_get_value_type(node) != G_TYPE_INT64)
        return fallback;
    return json_node_get_int(node);
}

// The result points into the parser's tree and dies with the parser at the end of handleFrame.
// Null stands for a missing member as well as for one that is no string.
const char* readString(JsonObject* object, const char* name)
{
    JsonNode* node = json_object_get_member(object, name);
    if (node == nullptr || json_node_get_value_type(node) != G_TYPE_STRING)
        return nullptr;
    return json_node_get_string(node);
}

// Missing or mistyped reads as false, so a decision without a proper "allow" reaches decide as
// false.
bool readBool(JsonObject* object, const char* name)
{
    JsonNode* node = json_object_get_member(object, name);
    return node != nullptr && json_node_get_value_type(node) == G_TYPE_BOOLEAN &&
           json_node_get_boolean(node) != FALSE;
}

struct Route
{
    const char* kind;
    bool needsView; // dropped unless it names an open view
    void (*handle)(Context&, const Incoming&);
};

// Lambdas without captures convert to the plain function pointers of Route. Handlers that
// dereference in.view must have needsView set, since nothing else checks it for null; the others
// work from the view id or the request number.
const Route routes[] = {
    {helper::kind::create, false,
     [](Context& context, const Incoming& in)
     { createView(context, in.viewId, readString(in.object, "init"), readString(in.object, "background")); }},
    {helper::kind::destroy, false,
     [](Context& context, const Incoming& in) { destroyView(context, in.viewId); }},
    {helper::kind::navigate, true,
     [](Context&, const Incoming& in) { navigate(*in.view, readString(in.object, "url")); }},
    {helper::kind::resource, false,
     [](Context& context, const Incoming& in)
     {
         // An answer without an integer status goes out as 404. The body is the frame's raw bytes,
         // passed by pointer and size.
         answerResource(context, in.request, readInt(in.object, "status", 404), readString(in.object, "mime"),
                        in.frame.binary.data(), in.frame.binary.size());
     }},
    {helper::kind::decision, false,
     [](Context& context, const Incoming& in) { decide(context, in.request, readBool(in.object, "allow")); }},
    {helper::kind::emit, true,
     [](Context&, const Incoming& in)
     {
         const char* event = readString(in.object, "event");
         const char* payload = readString(in.object, "payload");
         if (event != nullptr && payload != nullptr)
             emitToPage(*in.view, event, payload);
     }},
    {helper::kind::evaluate, true,
     [](Context& context, const Incoming& in)
     { evaluateScript(context, *in.view, in.request, readString(in.object, "script")); }},
    {helper::kind::startDrag, true,
     [](Context& context, const Incoming& in)
     { startDrag(context, *in.view, in.request, readString(in.object, "file")); }},
    {helper::kind::captureMotion, true,
     [](Context&, const Incoming& in) { captureMotion(*in.view, readBool(in.object, "on")); }},
};

void handleFrame(Context& context, const frame::Frame& frame)
{
    JsonParser* parser = json_parser_new();
    // Bad JSON, or a root that is no object, costs only this frame: the framing around it was
    // intact, so the stream goes on.
    if (!json_parser_load_from_data(parser, frame.json.data(), static_cast<gssize>(frame.json.size()),
                                    nullptr) ||
        !JSON_NODE_HOLDS_OBJECT(json_parser_get_root(parser)))
    {
        g_object_unref(parser);
        return;
    }
    JsonObject* object = json_node_get_object(json_parser_get_root(parser));
    const char* kind = readString(object, "kind");
    // A string_view cannot be built from null, hence the fallback. It also makes the comparison
    // below one of text, not of pointers.
    const std::string_view name = kind != nullptr ? kind : "";
    const auto viewId = readInt(object, "view", 0);
    const Incoming incoming{object, frame, viewId, readInt(object, "request", 0), findView(context, viewId)};
    for (const auto& route : routes)
    {
        if (name != route.kind)
            continue;
        if (!route.needsView || incoming.view != nullptr)
            route.handle(context, incoming);
        break;
    }
    g_object_unref(parser);
}

} // namespace

gboolean onReadable(gint fd, GIOCondition, gpointer data)
{
    auto& context = *static_cast<Context*>(data);
    std::uint8_t buffer[65536];
    // Holds completed frames only. A partial one stays in context.reader for the next call, so a
    // frame larger than the buffer simply takes several reads.
    std::vector<frame::Frame> frames;
    for (;;)
    {
        const auto received = ::read(fd, buffer, sizeof buffer);
        if (received > 0)
        {
            // Broken framing ends the helper at once; frames collected earlier in this call are
            // not handled.
            if (!context.reader.feed(buffer, static_cast<std::size_t>(received), frames))
            {
                quit();
                return G_SOURCE_REMOVE;
            }
            continue;
        }
        if (received < 0 && errno == EINTR)
            continue;
        // The normal way out of the loop. It needs a non-blocking descriptor, as a blocking one
        // would hold up the main loop in read.
        if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        // End of file: the plug-in closed the view layer or died.
        for (auto& frame : frames)
            handleFrame(context, frame);
        quit();
        // A descriptor at end of file stays readable, so keeping the watch would call this again
        // and again.
        return G_SOURCE_REMOVE;
    }
    for (auto& frame : frames)
        handleFrame(context, frame);
    return G_SOURCE_CONTINUE;
}

} // namespace velto::webview
