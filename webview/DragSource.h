#pragma once

// The drag out of the page: a single-file text/uri-list copy drag begun from the held press, for the
// plug-in's sample drags.

#include "Context.h"

namespace velto::webview
{

void connectDragSource(Context& context, View& view);
// Answers whether the drag began; only a local absolute file, from a held press, one drag at a time.
void startDrag(Context& context, View& view, gint64 request, const char* file);

} // namespace velto::webview
