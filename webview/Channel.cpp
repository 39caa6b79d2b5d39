/*
 * Turns a message built member by member into JSON text, frames it and pushes it to the context's
 * writer. Each send flushes at once, and what stays pending is left to a main-loop watch on the
 * descriptor. The watch's id in writeWatch, zero when there is none, keeps a second one from being
 * added.
 */
#include "Channel.h"

#include "Process.h"

#include <glib-unix.h>

namespace velto::webview
{

Message::Message(const char* kind) : builder(json_builder_new())
{
    json_builder_begin_object(builder);
    set("kind", kind);
}

Message::~Message()
{
    g_object_unref(builder);
}

Message& Message::set(const char* name, const char* value)
{
    json_builder_set_member_name(builder, name);
    json_builder_add_string_value(builder, value != nullptr ? value : "");
    return *this;
}

Message& Message::set(const char* name, gint64 value)
{
    json_builder_set_member_name(builder, name);
    json_builder_add_int_value(builder, value);
    return *this;
}

Message& Message::flag(const char* name, bool value)
{
    json_builder_set_member_name(builder, name);
    json_builder_add_boolean_value(builder, value);
    return *this;
}

// Call once, after the last member is set, since it closes the object the constructor opened.
std::string Message::text()
{
    json_builder_end_object(builder);
    JsonNode* root = json_builder_get_root(builder);
    JsonGenerator* generator = json_generator_new();
    json_generator_set_root(generator, root);
    gchar* json = json_generator_to_data(generator, nullptr);
    std::string result(json);
    g_free(json);
    g_object_unref(generator);
    // The caller owns the root it got from the builder, so it is released separately from the
    // builder.
    json_node_unref(root);
    return result;
}

namespace
{

gboolean onWritable(gint, GIOCondition, gpointer data)
{
    auto& context = *static_cast<Context*>(data);
    if (!context.writer.flush(context.fd))
    {
        quit();
        return G_SOURCE_CONTINUE;
    }
    if (context.writer.pending())
        return G_SOURCE_CONTINUE;
    // Returning G_SOURCE_REMOVE destroys the source; a stale id here would stop flushOutput from
    // adding a watch again.
    context.writeWatch = 0;
    return G_SOURCE_REMOVE;
}

void flushOutput(Context& context)
{
    if (!context.writer.flush(context.fd))
        quit();
    else if (context.writer.pending() && context.writeWatch == 0)
        context.writeWatch = g_unix_fd_add(context.fd, G_IO_OUT, onWritable, &context);
}

} // namespace

bool send(Context& context, Message& message)
{
    const auto text = message.text();
    if (text.size() > frame::maxHelperJson)
        return false;
    context.writer.push(frame::encode(text));
    flushOutput(context);
    return true;
}

} // namespace velto::webview
