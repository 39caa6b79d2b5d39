#pragma once

// The helper as a process: its environment before the toolkits start, its private folders, and its end.

#include "Context.h"

namespace velto::webview
{

// Ends the main loop, or the process when no loop runs yet.
void quit();

// Keeps only the standard streams and the socket open.
void closeOtherDescriptors(int keep);

// See Process.cpp: no session bus of the helper's own, no GL in the helper itself, and JavaScriptCore's
// optimising tiers off.
void keepFromStartingASessionBus();
void hideGlFromHelper(Context& context);
void giveGlBackToWebProcess(Context& context);
void limitScriptTiers();

// Points the caches and data of every library here into the private folder `given` (one made here when
// null); false when the folder is not usable.
bool usePrivateFolders(Context& context, const char* given);
void removePrivateFolder(const Context& context);

// After GTK started: the loss of the display removes the private folder and ends the helper at once, and
// SIGTERM and SIGINT (blocked until now) end the main loop.
void endWithDisplay(const Context& context);
void endOnSignals();

} // namespace velto::webview
