#pragma once

#include "model/Done.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>

namespace velto
{

// What only the editor's window can do for the bridge: the desktop's opener and file dialogs, the kit
// dialogs, a drag out of the page, and events to the page. Message thread only; an outcome that comes later
// arrives on the message thread.
class WindowActions
{
public:
    // The one shape of a later outcome in the bridge: ok, or a failure with its message.
    using Answer = Done<>;

    virtual ~WindowActions() = default;

    // The desktop's opener, for a web page, the licence notices shipped beside the plug-in, or a folder;
    // `opened` hears whether it really opened (the command that asked answers the page with its own text).
    virtual void openPage(const juce::String& url, Answer opened) = 0;
    virtual void openLicenceNotices(Answer opened) = 0;
    virtual void openFolder(const juce::File& folder, Answer opened) = 0;

    // The kit dialogs: one to choose a kit that then loads, one for where the current kit is saved (or the
    // kit's own file, unless `saveAs`).
    virtual void chooseKit() = 0;
    virtual void saveKit(const juce::String& title, const juce::String& description, bool saveAs) = 0;
    // The file dialog for the user's own audio file; `chosen` gets the file (never the page), nothing when
    // the dialog was cancelled.
    virtual void chooseAudioFile(std::function<void(const juce::File&)> chosen) = 0;

    // A drag of a WAV out of the page, armed while the page handles a press: `prepare` makes the file once
    // the pointer moves (calling its completion once, from any thread, with the file or the failure), `done`
    // answers once, and `started` hears that the drag began.
    using WavReady = Done<juce::File>;
    using PrepareWav = std::function<void(std::shared_ptr<std::atomic<bool>> cancelled, WavReady ready)>;
    virtual void armSampleDrag(PrepareWav prepare, Answer done, std::function<void()> started) = 0;

    // An event to the page.
    virtual void sendToPage(const juce::Identifier& event, const juce::var& payload) = 0;
};

} // namespace velto
