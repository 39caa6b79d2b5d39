#pragma once

#include "bridge/EditorBridge.h"
#include "editor/ClickFocus.h"
#include "editor/DesktopFileDialog.h"
#include "editor/DisplayConnection.h"
#include "editor/SampleDragSource.h"
#include "editor/WebView.h"
#include "processor/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <optional>

// The plug-in's editor window: one web view showing the page from the archive compiled into the plug-in, and
// what only the window can do for the bridge (desktop opener, file and kit dialogs, drags out of the page,
// events to the page). The page's native functions and commands are the bridge's; a 30 Hz timer ticks it.
// Message thread only.
class VeltoPadsEditor : public juce::AudioProcessorEditor, public juce::Timer, private velto::WindowActions
{
public:
    explicit VeltoPadsEditor(VeltoPadsProcessor& processor);
    ~VeltoPadsEditor() override;

    class Browser : public velto::WebView
    {
    public:
        Browser(const velto::WebView::Options& shown, EditorBridge& bridge);

        bool pageAboutToLoad(const juce::String& url) override;
        void newWindowAttemptingToLoad(const juce::String& url) override;

        // The page has fetched its first state, so events may be sent to it (the bridge's).
        const bool& pageReady;

    private:
        EditorBridge& bridge;
    };

    // The page's files, straight from the archive; nothing for unknown names, names that could escape the
    // archive and endings the page has no use for.
    static std::optional<velto::WebView::Resource> resource(const juce::String& path);
    // The same rules over any zip archive in memory.
    static std::optional<velto::WebView::Resource> resourceFromArchive(const void* zip, size_t size,
                                                                       const juce::String& path);
    static bool allowsNavigation(const juce::String& url);

    void timerCallback() override;
    void resized() override;
    void choosePreset();
    void savePreset(const juce::String& title, const juce::String& description, bool saveAs);
    // The dialog for the user's own audio file; `chosen` gets the file.
    void chooseAudioFile(std::function<void(const juce::File&)> chosen) override;

    // Runs one of the page's native functions as the page would call it (tests, debugging).
    void invokeNativeFunction(const juce::String& name, const juce::Array<juce::var>& arguments,
                              velto::WebView::NativeFunctionCompletion completion);

    // What a file dialog shows: opening starts in a folder and proposes no name, saving proposes a file.
    struct Dialog
    {
        juce::String title;
        juce::File start;
        int mode = 0;                     // juce::FileBrowserComponent flags
        juce::String filterName, pattern; // "Audio files", "*.wav;*.flac"
    };
    // Shows a file dialog and reports the chosen file (or none): by default the desktop's own in a window of
    // its own, else the framework's in place of the page. Tests replace it to answer dialogs.
    using DialogLauncher = std::function<void(juce::FileChooser& chooser, const Dialog& dialog,
                                              std::function<void(const juce::File&)> finished)>;
    DialogLauncher launchDialog;
    // The desktop's dialogs to try before the framework's; by default what the desktop offers.
    std::function<std::vector<velto::DesktopFileDialog::Kind>()> desktopDialogs;
    // Asks whether an existing kit file may be replaced and reports the answer; tests replace it to answer.
    using ReplaceQuestion =
        std::function<void(const juce::File& existing, std::function<void(bool replace)> answered)>;
    ReplaceQuestion askToReplace;

    // Where events go; by default the browser (tests watch them here).
    std::function<void(const juce::Identifier& event, const juce::var& payload)> emitEvent;

    Browser& getBrowser() noexcept { return browser; }
    EditorBridge& getBridge() noexcept { return bridge; }
    bool isDialogOpen() const noexcept { return chooser != nullptr || askingToReplace; }

    static constexpr int minWidth = 840, minHeight = 560, maxWidth = 1600, maxHeight = 1040;
    static constexpr int defaultWidth = 960, defaultHeight = 624;

    // The licence notices shipped beside the plug-in's binary (VST3 bundle or Standalone app).
    static juce::File thirdPartyNoticesFile();

private:
    velto::WebView::Options browserOptions();

    // What the window does for the bridge.
    void openPage(const juce::String& url, Answer opened) override;
    void openLicenceNotices(Answer opened) override;
    void openFolder(const juce::File& folder, Answer opened) override;
    void chooseKit() override { choosePreset(); }
    void saveKit(const juce::String& title, const juce::String& description, bool saveAs) override
    {
        savePreset(title, description, saveAs);
    }
    void armSampleDrag(PrepareWav prepare, Answer done, std::function<void()> started) override;
    void sendToPage(const juce::Identifier& event, const juce::var& payload) override
    {
        emitEvent(event, payload);
    }

    void launch(const Dialog& dialog, std::function<void(const juce::File&)> chosen);
    // Tries the desktop's dialogs in turn, then shows the framework's.
    void showDialog(juce::FileChooser& chooser, const Dialog& dialog,
                    std::function<void(const juce::File&)> finished,
                    std::vector<velto::DesktopFileDialog::Kind> kinds);
    // The page is hidden while something the editor draws itself (the framework's dialog, the replace
    // question) takes its place: the page's own window would cover it.
    void hidePage(bool hidden);
    // Remembers the folder a dialog chose from, for the next dialog of its kind (this session and the next).
    void rememberFolder(bool audio, const juce::File& chosen);

    // First: the display connection stays until everything below is gone.
    velto::display::InUse displayInUse;
    VeltoPadsProcessor& processor;
    EditorBridge bridge;
    Browser browser;
    SampleDragSource dragSource;
    velto::ClickFocus clickFocus{*this}; // the framework's own dialog's fields keep the keyboard a click gave
    std::unique_ptr<juce::FileChooser> chooser;
    std::unique_ptr<velto::DesktopFileDialog> desktopDialog;
    bool askingToReplace = false;
    bool pageHidden = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(VeltoPadsEditor)
};
