#pragma once

// The page's resources: requests for the resource origin (juce://juce.backend/) go to the plug-in, whose
// answer finishes them; anything else is missing.

#include "Context.h"

#include <cstddef>
#include <cstdint>

namespace velto::webview
{

// For WebKit's "juce" scheme; the user data is the context.
void onSchemeRequest(WebKitURISchemeRequest* request, gpointer data);
void answerResource(Context& context, gint64 request, gint64 status, const char* mime,
                    const std::uint8_t* body, std::size_t size);
// A view that goes: its requests end as missing.
void dropResourcesOf(Context& context, gint64 view);

} // namespace velto::webview
