#pragma once

#include "editor/HelperConnection.h"
#include "editor/PointerEvent.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace velto
{

// A web view for the editor with the interface of JUCE 8's WebBrowserComponent (resource provider, native
// functions, events, navigation control), which Debian's JUCE 7 lacks. The page runs in the velto-webview
// helper (WebKitGTK in a GtkPlug), embedded here with an XEmbedComponent; the helper and the page are
// untrusted: a broken or hostile helper ends the view with a plain message and a button that starts a new
// helper and page in place, never the host. The helper starts when the view is first shown, so views that are
// made and dropped unshown cost nothing. Message thread only.
class WebView : public juce::Component, public juce::FileDragAndDropTarget, private HelperConnection::Client
{
public:
    struct Resource
    {
        std::vector<std::byte> data;
        juce::String mimeType;
    };

    using ResourceProvider = std::function<std::optional<Resource>(const juce::String& path)>;
    using NativeFunctionCompletion = std::function<void(juce::var)>;
    using NativeFunction = std::function<void(const juce::Array<juce::var>&, NativeFunctionCompletion)>;

    class Options
    {
    public:
        // Installs window.__JUCE__ in the page (events and native functions).
        Options withNativeIntegrationEnabled() const;
        // Without it, hiding the view unloads the page and showing it loads the last address again.
        Options withKeepPageLoadedWhenBrowserIsHidden() const;
        // Serves every path under getResourceProviderRoot(); nothing (or no provider) is a missing resource.
        Options withResourceProvider(ResourceProvider provider) const;
        // A function the page calls through __juce__invoke; the completion may be called later, from any
        // thread.
        Options withNativeFunction(const juce::Identifier& name, NativeFunction function) const;
        // The helper program; by default velto-webview beside the binary that contains this code.
        Options withHelperExecutable(const juce::File& helper) const;

    private:
        friend class WebView;
        bool nativeIntegration = false;
        bool keepLoaded = false;
        ResourceProvider provider;
        std::vector<std::pair<juce::Identifier, NativeFunction>> functions;
        juce::File helper;
    };

    // Pointer reports from the page area, ahead of the page.
    using PointerEvent = velto::PointerEvent;

    class PointerListener
    {
    public:
        virtual ~PointerListener() = default;
        virtual void webViewPointer(WebView& view, const PointerEvent& event) = 0;
    };

    explicit WebView(const Options& options);
    ~WebView() override;

    void goToURL(const juce::String& url);
    static juce::String getResourceProviderRoot();

    // Sends an event to the page's listeners; nothing happens while the page is not visible (see
    // isPageVisible).
    void emitEventIfBrowserIsVisible(const juce::Identifier& eventId, const juce::var& object);

    // True while the page can be seen: the view is showing and its window is on screen. A host may hide its
    // plug-in window without telling the editor; the helper notices and the page then reads as hidden too
    // (document.visibilityState).
    bool isPageVisible() const noexcept;
    // Called each time the page becomes visible again after being hidden, before any event can reach it: the
    // place to send the page what changed meanwhile.
    std::function<void()> onShown;

    // The outcome of a script run by evaluateJavascript: its value as JSON carries it (undefined reads as
    // null), or the error that ended it.
    struct EvaluationResult
    {
        std::optional<juce::var> result;
        juce::String error;

        const juce::var* getResult() const noexcept { return result ? &*result : nullptr; }
    };

    // Runs a script in the page's top frame (tests, debugging); the callback runs once on the message thread.
    // The value comes back through the untrusted helper and is bounded and parsed like every page message.
    void evaluateJavascript(const juce::String& script,
                            std::function<void(const EvaluationResult&)> callback = nullptr);

    // Asked for every navigation of the page; only addresses under the resource root and about:blank can ever
    // load, whatever this answers.
    virtual bool pageAboutToLoad(const juce::String& url);
    virtual void pageFinishedLoading(const juce::String& url);
    // The page tried to open a window (window.open, target="_blank"); it is always refused.
    virtual void newWindowAttemptingToLoad(const juce::String& url);

    // Drag primitives: the left button state seen by the page area, suppression of the page's motion events
    // during a held press, and a single-file text/uri-list copy drag begun from the held press. `started` is
    // called once with whether the drag began; `ended` once with the screen position where a begun drag
    // ended.
    void addPointerListener(PointerListener* listener);
    void removePointerListener(PointerListener* listener);
    bool isLeftButtonDown() const noexcept { return leftButtonDown; }
    void setPointerMotionCaptured(bool captured);
    void startFileDrag(const juce::File& file, std::function<void(bool started)> started,
                       std::function<void(juce::Point<int> endOnScreen)> ended);

    // Files dragged in from the file manager or a DAW (text/uri-list, local file:// URIs only). Positions are
    // the page's own (CSS pixels of the page), so the page can tell what lies under them; the files never
    // reach the page. `onFileDrag` follows a drag over the view (`over` false when it left); `onFilesDropped`
    // gets the local files of a drop.
    std::function<void(juce::Point<int> pagePosition, bool over)> onFileDrag;
    std::function<void(const juce::Array<juce::File>& files, juce::Point<int> pagePosition)> onFilesDropped;

    // The desktop's drag protocol names the editor's own top-level window as the target, so a drag from
    // another application usually arrives through the framework rather than the helper; both reach the
    // callbacks above.
    bool isInterestedInFileDrag(const juce::StringArray& files) override;
    void fileDragEnter(const juce::StringArray& files, int x, int y) override;
    void fileDragMove(const juce::StringArray& files, int x, int y) override;
    void fileDragExit(const juce::StringArray& files) override;
    void filesDropped(const juce::StringArray& files, int x, int y) override;

    // False once the helper or the page's web process has failed; the view then shows a plain message and a
    // reload button.
    bool isRunning() const noexcept { return !failed; }
    // After a failure: starts a new helper (or a new page in the helper that still runs) and loads the last
    // address again. The page fetches its state as on any load.
    void reload();
    // The helper's process id (0 when none, e.g. before the view was first shown), for diagnostics and tests.
    int getHelperProcessId() const noexcept;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;

    static constexpr const char* failureMessage = "The editor view stopped. Close and reopen the editor.";
    static constexpr const char* reloadButtonText = "Reload editor";
    static constexpr const char* reloadButtonId = "reload";

private:
    struct Drag
    {
        std::function<void(bool)> started;
        std::function<void(juce::Point<int>)> ended;
        bool begun = false;
    };

    // The helper's messages, one handler per kind.
    struct HelperMessages;
    friend struct HelperMessages;

    void helperMessage(const juce::String& kind, const juce::var& message) override;
    void helperFailed() override { fail(); }
    void handlePageMessage(const juce::String& body);
    void handleNavigation(juce::int64 request, const juce::String& url);
    void serveResource(juce::int64 request, const juce::String& path);
    void start();
    void embed(unsigned long window);
    void updateVisibility();
    void complete(juce::int64 generation, const juce::var& resultId, const juce::var& result);
    void fail();
    void updateEmbedding();
    // The helper's pixels per point, as the embedding sizes the helper's window; nothing while the view has
    // no area on a display.
    std::optional<juce::Point<float>> helperPixelsPerPoint() const;
    juce::Point<int> fromHelperPixels(juce::Point<int> pixels) const;
    juce::Point<int> toHelperPixels(juce::Point<int> point) const;
    void send(juce::DynamicObject::Ptr message, const void* binary = nullptr, std::size_t binarySize = 0);

    Options options;
    std::shared_ptr<HelperConnection> connection;
    juce::int64 viewId = 0;
    int displayLossListener = 0;
    std::unique_ptr<juce::XEmbedComponent> embedded;
    void releaseEmbedded();
    juce::TextButton reloadButton{reloadButtonText};
    // What is sent before the helper starts, in order.
    std::vector<juce::DynamicObject::Ptr> unsent;
    bool helperStarted = false;
    bool failed = false;
    bool windowHidden = false; // the helper's word: the view's window is off screen
    bool pageVisible = false;
    bool leftButtonDown = false;
    bool shownBefore = false;
    bool unloadedWhileHidden = false;
    juce::int64 pageGeneration = 0;
    juce::int64 nextDragRequest = 1;
    juce::String lastUrl;
    std::map<juce::int64, Drag> drags;
    std::map<juce::int64, std::function<void(const EvaluationResult&)>> evaluations;
    juce::int64 nextEvaluation = 1;
    std::vector<PointerListener*> pointerListeners;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(WebView)
};

} // namespace velto
