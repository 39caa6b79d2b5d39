#pragma once

// The kinds of message the plug-in and the velto-webview helper exchange (the "kind" member of each frame's
// JSON, see Frame.h), and the values of a pointer report's "type". Plain C++, included by both sides, so that
// a kind renamed on one side fails to build on the other.

namespace velto::helper::kind
{

// From the plug-in to the helper.
inline constexpr const char* create = "create";
inline constexpr const char* destroy = "destroy";
inline constexpr const char* navigate = "navigate";
inline constexpr const char* resource = "resource";
inline constexpr const char* decision = "decision";
inline constexpr const char* emit = "emit";
inline constexpr const char* evaluate = "evaluate";
inline constexpr const char* startDrag = "startDrag";
inline constexpr const char* captureMotion = "captureMotion";

// From the helper to the plug-in.
inline constexpr const char* created = "created";
inline constexpr const char* resourceRequest = "resourceRequest";
inline constexpr const char* navigation = "navigation";
inline constexpr const char* newWindow = "newWindow";
inline constexpr const char* loaded = "loaded";
inline constexpr const char* visibility = "visibility";
inline constexpr const char* message = "message";
inline constexpr const char* pointer = "pointer";
inline constexpr const char* fileDrag = "fileDrag";
inline constexpr const char* filesDropped = "filesDropped";
inline constexpr const char* dragStarted = "dragStarted";
inline constexpr const char* dragEnded = "dragEnded";
inline constexpr const char* evaluated = "evaluated";
inline constexpr const char* crashed = "crashed";

} // namespace velto::helper::kind

namespace velto::helper::pointerType
{

inline constexpr const char* press = "press";
inline constexpr const char* motion = "motion";
inline constexpr const char* release = "release";

} // namespace velto::helper::pointerType
