#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace velto
{

// The desktop's own file dialog, in a window of its own beside the editor: the XDG desktop portal's
// FileChooser over the session bus where the desktop runs one, else zenity or kdialog (what the framework's
// native chooser runs, without its changing the host's working folder and environment). The framework's own
// dialog, drawn inside the editor in place of the page, is what remains when none of these answers. Message
// thread only; the dialog runs and is waited for on a thread of its own.
class DesktopFileDialog
{
public:
    enum class Kind
    {
        portal,
        zenity,
        kdialog
    };

    struct Request
    {
        juce::String title;
        bool save = false;
        bool confirmOverwrite = false;  // saving: the dialog asks before a file is replaced
        juce::File folder;              // where the dialog opens
        juce::String name;              // the name proposed for saving; opening proposes none
        juce::String filterName;        // what the patterns are, e.g. "Audio files"
        juce::StringArray patterns;     // "*.wav"
        unsigned long parentWindow = 0; // the editor's X window, which the dialog stays above
    };

    // What the desktop offers: a session bus (where a portal may answer), the programs on the PATH, and
    // whether this is a KDE session.
    struct Offer
    {
        bool sessionBus = false, zenity = false, kdialog = false, kdeSession = false;
    };
    static Offer probe();
    // The dialogs to try, in order: the portal where there is a session bus, then the programs (kdialog
    // first in a KDE session, as the framework does).
    static std::vector<Kind> order(const Offer& offer);

    // The program and arguments that show the request with zenity or kdialog.
    static juce::StringArray commandLine(Kind kind, const Request& request);

    enum class Outcome
    {
        chosen,
        cancelled,
        unavailable // this kind of dialog could not be shown: the next one is tried
    };
    using Finished = std::function<void(Outcome outcome, const juce::File& chosen)>;

    // Shows the dialog; `finished` runs once on the message thread, unless this object went first.
    DesktopFileDialog(Kind kind, Request request, Finished finished);
    // Closes a dialog that is still open.
    ~DesktopFileDialog();

    DesktopFileDialog(const DesktopFileDialog&) = delete;
    DesktopFileDialog& operator=(const DesktopFileDialog&) = delete;

    // What the dialog's thread and its owner share (defined with the dialog).
    struct Shared;

private:
    std::shared_ptr<Shared> shared;
    std::thread thread;
};

} // namespace velto
