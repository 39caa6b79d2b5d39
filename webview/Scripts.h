#pragma once

// Script calls between the plug-in and the page: the integration script that gives the page
// window.__JUCE__ (see IntegrationScript.h), the page's messages to the plug-in, events for the page's
// listeners and scripts run in the page.

#include "Context.h"

namespace velto::webview
{

// The view's content manager: with the integration script and the page's message handler when
// `initialisationData` (a JSON object) is given.
WebKitUserContentManager* makeContentManager(Context& context, const char* initialisationData);
void emitToPage(View& view, const char* eventId, const char* payload);
// Answers with the script's value as JSON, or its error.
void evaluateScript(Context& context, View& view, gint64 request, const char* script);

} // namespace velto::webview
