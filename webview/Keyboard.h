#pragma once

// The keyboard. Hosts keep the X focus on a window of their own (toolkits give each top-level a small focus
// window, and a host's embedding may hold it for the plug-in), and the framework's embedding moves it to the
// plug only for focus changes it sees itself: a click in the page then showed a caret while the keys went to
// the host. A press in the page takes the X focus to the plug, as a click in a toolkit's own window does;
// when the pointer leaves the page the focus goes back to the host's window that had it, so the host's own
// keys work there, and it comes back with the pointer unless something else took it meanwhile. The plug sits
// in the framework's embedding window inside the editor's window; the editor's other windows (the
// framework's key window) are the plug-in's own, never the place the keyboard goes back to.

#include "Context.h"

namespace velto::webview
{

// X ignores a focus change older than the last one, so each carries the time of the event that caused it.
void takeKeyboard(View& view, guint32 time);
void followPointerCrossing(View& view, const GdkEventCrossing& event);
// An X FocusOut of `window` (see watchPlugFocus).
void plugLostFocus(Context& context, unsigned long window);
// GTK leaves a plug's focus to the embedding protocol and never asks for its window's focus events, so the
// view asks for them itself; the plug must be realised.
void watchPlugFocus(View& view);

} // namespace velto::webview
