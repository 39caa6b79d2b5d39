#pragma once

// The helper's state: made once by main and handed to every unit, and to GTK's and WebKit's callbacks as
// their user data.

#include "Frame.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace velto::webview
{

// Messages from the plug-in carry page resources, so they may be large; the plug-in is the trusted side.
constexpr std::uint32_t maxIncomingJson = 64u << 20;
constexpr std::uint32_t maxIncomingBinary = 512u << 20;

struct View
{
    gint64 id = 0;
    GtkWidget* plug = nullptr;
    WebKitWebView* web = nullptr;
    // Pointer input (see PointerInput.h).
    bool pressed = false;
    bool captureMotion = false;
    GdkEvent* lastEvent = nullptr; // the press or the latest motion while pressed
    // The drag out of the page (see DragSource.h).
    gint64 dragRequest = 0;
    std::string dragUri;
    bool fileDrag = false; // a drag offering files from outside is over the view
    bool shown = true;     // the web view is mapped, as the plug's window is viewable
    // The keyboard (see Keyboard.h): where the X focus goes back to when the pointer leaves the page,
    // whether it went back, and whether the pointer is over the page.
    std::optional<unsigned long> focusBefore;
    bool focusGivenBack = false;
    bool pointerInside = false;
};

struct Context
{
    int fd = -1;
    frame::Reader reader{maxIncomingJson, maxIncomingBinary};
    frame::Writer writer;
    guint writeWatch = 0;
    WebKitWebContext* web = nullptr;
    std::map<gint64, View*> views;
    // Requests waiting for the plug-in's answer, with the view they came from.
    std::map<gint64, std::pair<gint64, WebKitURISchemeRequest*>> resources;
    std::map<gint64, std::pair<gint64, WebKitPolicyDecision*>> decisions;
    gint64 nextRequest = 1;
    std::string privateDir;
    std::set<unsigned long> watchedAncestors;
    guint visibilityCheck = 0;
    // The GL settings the helper hid from itself, given back before WebKit starts the web process.
    std::vector<std::pair<std::string, std::optional<std::string>>> hiddenGlSettings;
};

} // namespace velto::webview
