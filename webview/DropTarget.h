#pragma once

// Files dropped from the file manager or the DAW: only text/uri-list drops of local file:// URIs, at most 64.
// The page never sees them: the plug-in gets the files and where they landed, the page only the position.

#include "Context.h"

namespace velto::webview
{

void connectDropTarget(Context& context, View& view);

} // namespace velto::webview
