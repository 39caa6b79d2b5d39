#pragma once

// The views and their navigation: each view is a WebKit web view in a GtkPlug that the plug-in embeds, and
// the plug-in decides every navigation, of which only the resource origin and about:blank can ever load.

#include "Context.h"

namespace velto::webview
{

constexpr const char* resourceHost = "juce.backend";
constexpr const char* resourceRoot = "juce://juce.backend/";

View* findView(Context& context, gint64 id);
// The view an object of it (its web view, plug or content manager) belongs to; null once the view is gone.
View* viewOf(Context& context, GObject* object);

void createView(Context& context, gint64 id, const char* initialisationData, const char* background);
// Ends every request the view still waits for.
void destroyView(Context& context, gint64 id);

void navigate(View& view, const char* url);
void decide(Context& context, gint64 request, bool allow);

} // namespace velto::webview
