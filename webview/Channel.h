#pragma once

// The helper's side of the socket to the plug-in: messages built as JSON objects, framed (see Frame.h) and
// queued for the non-blocking socket.

#include "Context.h"

#include <json-glib/json-glib.h>

#include <string>

namespace velto::webview
{

class Message
{
public:
    explicit Message(const char* kind);
    ~Message();
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;

    Message& set(const char* name, const char* value); // null reads as empty
    Message& set(const char* name, gint64 value);
    Message& flag(const char* name, bool value);

    std::string text();

private:
    JsonBuilder* builder;
};

// Queues the message and writes what the socket takes now; a plug-in that is gone ends the helper. A message
// larger than the plug-in reads is dropped (false), since the plug-in would end the whole stream on it.
bool send(Context& context, Message& message);

} // namespace velto::webview
