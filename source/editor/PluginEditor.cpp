/*
 * Hosts the plug-in's page in a web view, answers the page's file requests from a zip archive in
 * memory and hands its native calls to the bridge. In return it does window work for the bridge,
 * such as opening things on the desktop and running file dialogs. choosePreset, savePreset and
 * chooseAudioFile all go through launch, which creates `chooser`; by default showDialog then tries
 * the desktop's dialogs one after another before the framework's. While `chooser` is set, no
 * further dialog is launched. Dialog callbacks can arrive after the editor is gone, so they hold a
 * SafePointer and test it before touching a member.
 */
#include "editor/PluginEditor.h"

#include "BuildSettings.h"
#include "VeltoPadsWebData.h"
#include "editor/DesktopOpener.h"
#include "editor/DisplayConnection.h"
#include "editor/X11ErrorFilter.h"
#include "storage/DialogFolders.h"

namespace
{

// Also the pattern launch falls back to when a Dialog arrives with an empty one.
constexpr const char* kitPattern = "*.veltokit";
// The audio files the import path reads.
constexpr const char* audioPattern = "*.wav;*.wave;*.aif;*.aiff;*.aifc;*.flac;*.ogg;*.oga;*.mp3";

// The desktop opener's outcome as the bridge hears it.
velto::desktop::Opened answerWhetherOpened(velto::WindowActions::Answer answer)
{
    return [answer = std::move(answer)](bool opened)
    { answer(opened ? juce::Result::ok() : juce::Result::fail("The desktop did not open it.")); };
}

// An empty result makes resourceFromArchive refuse the file, so this list also decides which
// endings are served. Only .ttf is matched in any letter case: "A.TTF" gives font/ttf, while
// "app.JS" gives nothing.
juce::String mimeType(const juce::String& name)
{
    if (name.endsWithIgnoreCase(".ttf"))
        return "font/ttf";
    static const std::pair<const char*, const char*> types[] = {
        {".html", "text/html"},
        {".js", "text/javascript"},
        {".css", "text/css"},
        {".txt", "text/plain"},
    };
    for (const auto& [ending, type] : types)
        if (name.endsWith(ending))
            return type;
    return {};
}

} // namespace

// Defined with the editor, so that builds without a user interface (the fuzzers) leave the editor out.
juce::AudioProcessorEditor* VeltoPadsProcessor::createEditor()
{
    return new VeltoPadsEditor(*this);
}

void VeltoPadsProcessor::holdDisplayOnlyForEditors()
{
    // On the message thread, where the framework's connection lives; its plug-in message thread opened it
    // before the wrapper made the processor.
    juce::MessageManager::callAsync([] { velto::display::holdOnlyWhileInUse(); });
}

//==============================================================================
VeltoPadsEditor::Browser::Browser(const velto::WebView::Options& shown, velto::EditorBridge& bridgeToUse)
    : velto::WebView(shown), pageReady(bridgeToUse.pageReadiness()), bridge(bridgeToUse)
{
}

// A refused navigation returns false without telling the bridge, so the page already shown stays
// ready and keeps its events.
bool VeltoPadsEditor::Browser::pageAboutToLoad(const juce::String& url)
{
    const bool allowed = allowsNavigation(url);
    if (allowed)
        bridge.pageLoading(); // a loaded page gets no events until it has fetched its state
    return allowed;
}

void VeltoPadsEditor::Browser::newWindowAttemptingToLoad(const juce::String&)
{
    // The page opens outside pages through commands, never through windows of its own.
}

//==============================================================================
VeltoPadsEditor::VeltoPadsEditor(VeltoPadsProcessor& p)
    : juce::AudioProcessorEditor(p), processor(p),
      bridge(p, velto::EditorBridge::presetDirectory(), nullptr, this), browser(browserOptions(), bridge),
      dragSource(browser)
{
    // Before the editor's first window: the host's X error handler must never hear of the framework's
    // connection.
    velto::x11::installErrorFilter();
    // Runs when a dialog is launched, not here, so each launch probes the desktop afresh and a
    // replacement set after construction takes effect.
    desktopDialogs = [] { return velto::DesktopFileDialog::order(velto::DesktopFileDialog::probe()); };
    launchDialog = [this](juce::FileChooser& dialog, const Dialog& shown,
                          std::function<void(const juce::File&)> finished)
    { showDialog(dialog, shown, std::move(finished), desktopDialogs()); };
    askToReplace = [this](const juce::File& existing, std::function<void(bool)> answered)
    {
        // The framework's own question, as its file dialog asks it for the name typed there.
        const auto options = juce::MessageBoxOptions()
                                 .withIconType(juce::MessageBoxIconType::WarningIcon)
                                 .withTitle("File already exists")
                                 .withMessage("There's already a file called: " + existing.getFullPathName() +
                                              "\n\nAre you sure you want to overwrite it?")
                                 .withButton("Overwrite")
                                 .withButton("Cancel")
                                 .withAssociatedComponent(this);
        // Only result 1, the Overwrite button, means yes. Any other result leaves the existing
        // file alone.
        juce::AlertWindow::showAsync(options, [answered](int button) { answered(button == 1); });
    };
    emitEvent = [this](const juce::Identifier& event, const juce::var& payload)
    { browser.emitEventIfBrowserIsVisible(event, payload); };
    // These callbacks reach `bridge` directly. It is declared before `browser`, so it is built
    // first and destroyed after it.
    browser.onShown = [this] { bridge.pageShown(); };
    browser.onFileDrag = [this](juce::Point<int> position, bool over)
    { bridge.fileDragMoved(position, over); };
    browser.onFilesDropped = [this](const juce::Array<juce::File>& files, juce::Point<int> position)
    { bridge.filesDropped(files, position); };

    addAndMakeVisible(browser);
    setResizable(true, true);
    setResizeLimits(minWidth, minHeight, maxWidth, maxHeight);
    // setSize calls resized() at once, which gives the browser the whole 960 by 624 area.
    setSize(defaultWidth, defaultHeight);

    // The load and the timer come last, when emitEvent and the browser's callbacks are set:
    // sendToPage calls emitEvent without checking that it holds a function.
    browser.goToURL(velto::WebView::getResourceProviderRoot());
    startTimerHz(30);
}

VeltoPadsEditor::~VeltoPadsEditor()
{
    // Stopped first, so that no tick reaches the bridge or the browser during teardown.
    stopTimer();
    // Goes before `chooser`, because its callback keeps a reference to that object for the
    // fallback to the framework's dialog.
    desktopDialog.reset();
    chooser.reset();
}

// Called from the constructor's initialiser list, before `browser` exists. It may therefore use
// only static functions and capture `this`; `bridge` is touched later, when the page calls a
// function.
velto::WebView::Options VeltoPadsEditor::browserOptions()
{
    auto options = velto::WebView::Options()
                       .withNativeIntegrationEnabled()
                       .withKeepPageLoadedWhenBrowserIsHidden()
                       .withResourceProvider(&VeltoPadsEditor::resource);
    // Every native function is the bridge's.
    for (const auto& name : velto::EditorBridge::nativeFunctionNames())
        options = options.withNativeFunction(juce::Identifier(name),
                                             [this, name](const juce::Array<juce::var>& arguments,
                                                          velto::WebView::NativeFunctionCompletion completion)
                                             { bridge.invoke(name, arguments, std::move(completion)); });
    return options;
}

void VeltoPadsEditor::invokeNativeFunction(const juce::String& name, const juce::Array<juce::var>& arguments,
                                           velto::WebView::NativeFunctionCompletion completion)
{
    bridge.invoke(name, arguments, std::move(completion));
}

void VeltoPadsEditor::openPage(const juce::String& url, Answer opened)
{
    velto::desktop::open(url, answerWhetherOpened(std::move(opened)));
}

// A missing file is answered with a failure before this returns; otherwise the answer comes
// through the desktop opener's callback.
void VeltoPadsEditor::openLicenceNotices(Answer opened)
{
    const auto notices = thirdPartyNoticesFile();
    if (!notices.existsAsFile())
        return opened(juce::Result::fail("The licence notices are missing."));
    velto::desktop::open(notices.getFullPathName(), answerWhetherOpened(std::move(opened)));
}

void VeltoPadsEditor::openFolder(const juce::File& folder, Answer opened)
{
    velto::desktop::open(folder.getFullPathName(), answerWhetherOpened(std::move(opened)));
}

void VeltoPadsEditor::armSampleDrag(PrepareWav prepare, Answer done, std::function<void()> started)
{
    dragSource.arm(std::move(prepare), std::move(done), std::move(started));
}

// `chosen` is not called when a dialog is already open or the user cancels, so a caller can't
// count on hearing back.
void VeltoPadsEditor::chooseAudioFile(std::function<void(const juce::File&)> chosen)
{
    if (chooser != nullptr)
        return; // one dialog at a time, as for kits
    const auto start =
        velto::DialogFolders::startFolder(velto::DialogFolders::read(processor.dataFolder()).audio,
                                          {juce::File::getSpecialLocation(juce::File::userMusicDirectory)});
    // Capturing plain `this` is enough here, since launch tests its SafePointer before it calls
    // this function.
    launch({"Load audio file", start,
            juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles, "Audio files",
            audioPattern},
           [this, chosen = std::move(chosen)](const juce::File& file)
           {
               rememberFolder(true, file);
               chosen(file);
           });
}

//==============================================================================
std::optional<velto::WebView::Resource> VeltoPadsEditor::resource(const juce::String& path)
{
    int size = 0;
    const auto* data = VeltoPadsWebData::getNamedResource("webui_zip", size);
    if (data == nullptr || size <= 0)
        return std::nullopt;
    return resourceFromArchive(data, (size_t)size, path);
}

// The path is checked before the archive is opened. "/" becomes "index.html" and "/js/app.js"
// becomes "js/app.js", while "app.js" without the leading slash gets nothing. `data` is read
// without being copied, so it must stay valid for the whole call.
std::optional<velto::WebView::Resource> VeltoPadsEditor::resourceFromArchive(const void* data, size_t size,
                                                                             const juce::String& path)
{
    if (!path.startsWith("/"))
        return std::nullopt;
    const auto name = path == "/" ? juce::String("index.html") : path.substring(1);
    // The test is for two dots anywhere in the name, so a harmless "a..b.js" is refused too.
    if (name.contains("..") || name.containsChar('\\'))
        return std::nullopt;
    const auto type = mimeType(name);
    if (type.isEmpty())
        return std::nullopt;

    // Read in place from the compiled-in bytes; nothing is extracted or cached.
    juce::ZipFile archive(new juce::MemoryInputStream(data, size, false), true);
    // The `false` asks for an exact match of letter case, so the page must spell names as the
    // archive does.
    const auto index = archive.getIndexOfFileName(name, false);
    if (index < 0)
        return std::nullopt;
    // The caller owns this stream, and it reads through `archive`. Being declared later, it is
    // destroyed first, as it has to be.
    const std::unique_ptr<juce::InputStream> entry(archive.createStreamForEntry(index));
    if (entry == nullptr)
        return std::nullopt;

    juce::MemoryBlock bytes;
    entry->readIntoMemoryBlock(bytes);
    velto::WebView::Resource answer;
    const auto* begin = static_cast<const std::byte*>(bytes.getData());
    answer.data.assign(begin, begin + bytes.getSize());
    answer.mimeType = type;
    return answer;
}

bool VeltoPadsEditor::allowsNavigation(const juce::String& url)
{
    const auto root = velto::WebView::getResourceProviderRoot();
    // Whole addresses are compared, so even the page's own address with a query or fragment added,
    // such as "index.html?x=1", is refused.
    return url == root || url == root + "index.html" || url == "about:blank";
}

juce::File VeltoPadsEditor::thirdPartyNoticesFile()
{
    // The VST3 binary sits in Contents/x86_64-linux beside Contents/Resources; the Standalone app has a
    // Resources folder beside it.
    const auto binary = juce::File::getSpecialLocation(juce::File::currentApplicationFile);
    const auto name = "THIRD-PARTY-NOTICES.txt";
    const auto inBundle = binary.getParentDirectory().getSiblingFile("Resources").getChildFile(name);
    if (inBundle.existsAsFile())
        return inBundle;
    // Returned whether or not the file exists; openLicenceNotices checks that before opening it.
    return binary.getSiblingFile("Resources").getChildFile(name);
}

//==============================================================================
void VeltoPadsEditor::timerCallback()
{
    bridge.tick(browser.isPageVisible());
}

void VeltoPadsEditor::resized()
{
    // A resize while the page is hidden must not bring it back over the dialog. hidePage(false)
    // picks up the new size later.
    if (!pageHidden)
        browser.setBounds(getLocalBounds());
}

void VeltoPadsEditor::hidePage(bool hidden)
{
    // Set before resized() is called below, which would otherwise still see the page as hidden and
    // leave its bounds empty.
    pageHidden = hidden;
    if (hidden)
        browser.setBounds({});
    else
        resized();
}

void VeltoPadsEditor::rememberFolder(bool audio, const juce::File& chosen)
{
    if (chosen == juce::File())
        return;
    // Both folders are read again and written back together, so changing one kind keeps the other
    // as stored.
    auto folders = velto::DialogFolders::read(processor.dataFolder());
    (audio ? folders.audio : folders.kits) = chosen.getParentDirectory();
    folders.write(processor.dataFolder()); // a folder not remembered costs the next dialog a few clicks
}

// Callers check that `chooser` is null first, because creating a new one here destroys any that is
// still in use. `chosen` runs only for a real choice, but the cleanup follows a cancelled dialog
// as well.
void VeltoPadsEditor::launch(const Dialog& dialog, std::function<void(const juce::File&)> chosen)
{
    auto shown = dialog;
    if (shown.pattern.isEmpty())
    {
        shown.filterName = "Kit presets";
        shown.pattern = kitPattern;
    }
    // The framework's own dialog, for when the desktop offers none (the desktop's replace it there).
    chooser =
        std::make_unique<juce::FileChooser>(shown.title, shown.start, shown.pattern, false, false, this);
    // Only the starting state: showDialog brings the page back when it opens a desktop dialog.
    hidePage(true);
    juce::Component::SafePointer<VeltoPadsEditor> editor(this);
    launchDialog(*chooser, shown,
                 [editor, chosen](const juce::File& file)
                 {
                     if (editor == nullptr)
                         return;
                     // An empty file means the dialog was cancelled.
                     if (file != juce::File())
                         chosen(file);
                     // This callback runs from within the dialog that is to be deleted, so the
                     // deletion waits for a later turn of the message loop. Until then `chooser`
                     // stays set and keeps other dialogs from being launched.
                     juce::MessageManager::callAsync(
                         [editor]
                         {
                             // Tested again, since the editor can be closed between the dialog's
                             // answer and this call.
                             if (editor == nullptr)
                                 return;
                             editor->desktopDialog.reset();
                             editor->chooser.reset();
                             // savePreset's callback may just have put up the replace question.
                             // The page then has to stay hidden although the file dialog is
                             // finished.
                             editor->hidePage(editor->askingToReplace);
                         });
                 });
}

void VeltoPadsEditor::showDialog(juce::FileChooser& dialog, const Dialog& shown,
                                 std::function<void(const juce::File&)> finished,
                                 std::vector<velto::DesktopFileDialog::Kind> kinds)
{
    // The end of the chain. With two kinds, an unavailable first one leads to a call with one kind
    // left, and an unavailable second one to a call with none, which lands here.
    if (kinds.empty())
    {
        hidePage(true);
        dialog.launchAsync(shown.mode,
                           [finished](const juce::FileChooser& done) { finished(done.getResult()); });
        return;
    }
    const auto kind = kinds.front();
    // Removed before the callback below copies the list, so a retry starts with the next kind.
    kinds.erase(kinds.begin());

    velto::DesktopFileDialog::Request request;
    request.title = shown.title;
    request.save = (shown.mode & juce::FileBrowserComponent::saveMode) != 0;
    request.confirmOverwrite = (shown.mode & juce::FileBrowserComponent::warnAboutOverwriting) != 0;
    // When saving, `start` is the proposed file: "/kits/Deep.veltokit" splits into the folder
    // "/kits" and the name "Deep.veltokit". When opening, `start` is already the folder and the
    // name stays empty.
    request.folder = request.save ? shown.start.getParentDirectory() : shown.start;
    request.name = request.save ? shown.start.getFileName() : juce::String();
    request.filterName = shown.filterName;
    // "*.wav;*.flac" becomes two separate patterns.
    request.patterns = juce::StringArray::fromTokens(shown.pattern, ";", "");
    // An editor that is not on screen has no peer; the request then keeps its default parent
    // window.
    if (auto* peer = getPeer())
        request.parentWindow =
            velto::display::topLevelWindow((unsigned long)(juce::pointer_sized_uint)peer->getNativeHandle());
    // The desktop's dialog is a window of its own: the page stays in view.
    hidePage(false);
    juce::Component::SafePointer<VeltoPadsEditor> editor(this);
    desktopDialog = std::make_unique<velto::DesktopFileDialog>(
        kind, request,
        [editor, &dialog, shown, finished, kinds](velto::DesktopFileDialog::Outcome outcome,
                                                  const juce::File& file)
        {
            if (editor == nullptr)
                return;
            // Only an unavailable dialog leads on to the next kind. A cancelled one finishes with
            // an empty file, or the user would have to cancel every remaining dialog too.
            if (outcome == velto::DesktopFileDialog::Outcome::unavailable)
                editor->showDialog(dialog, shown, finished, kinds);
            else
                finished(outcome == velto::DesktopFileDialog::Outcome::chosen ? file : juce::File());
        });
}

void VeltoPadsEditor::choosePreset()
{
    if (chooser != nullptr)
        return;
    const auto presets = velto::EditorBridge::presetDirectory();
    // Created before it is offered as a start folder, since it may not exist before the first kit
    // is saved.
    presets.createDirectory();
    const auto folder =
        velto::DialogFolders::startFolder(velto::DialogFolders::read(processor.dataFolder()).kits, {presets});
    launch({"Open kit preset", folder,
            juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles, "Kit presets",
            kitPattern},
           [this](const juce::File& file)
           {
               rememberFolder(false, file);
               processor.loadPreset(file);
           });
}

void VeltoPadsEditor::savePreset(const juce::String& title, const juce::String& description, bool saveAs)
{
    const auto current = processor.view().presetFile;
    // A kit that already has a file is saved straight back to it, with no dialog and no question.
    // This comes before the `chooser` test, so it works even while a dialog is open.
    if (!saveAs && current != juce::File())
    {
        processor.savePreset(current, title, description);
        return;
    }
    if (chooser != nullptr)
        return;

    const auto presets = velto::EditorBridge::presetDirectory();
    presets.createDirectory();
    const auto folder =
        velto::DialogFolders::startFolder(velto::DialogFolders::read(processor.dataFolder()).kits, {presets});
    // createLegalFileName drops characters that file names can't hold: the title "Kick/Snare"
    // proposes "KickSnare.veltokit".
    const auto proposed = folder.getChildFile(juce::File::createLegalFileName(title) + ".veltokit");
    launch({"Save kit preset", proposed,
            juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles |
                juce::FileBrowserComponent::warnAboutOverwriting,
            "Kit presets", kitPattern},
           [this, title, description](const juce::File& file)
           {
               rememberFolder(false, file);
               // Anything after the last dot is replaced: "Deep" and "Deep.v2" both become
               // "Deep.veltokit", and a name already ending so stays as it is.
               const auto target = file.withFileExtension("veltokit");
               // The dialog asked only about the name as typed; the kit ending can land on another file, and
               // a kit holds eight samples that may exist nowhere else.
               if (target == file || !target.exists())
                   return processor.savePreset(target, title, description);
               // Set before the question goes up, because launch's delayed cleanup runs while it
               // is open and reads this flag to keep the page hidden.
               askingToReplace = true;
               // A desktop dialog left the page in view, where it would cover the question.
               hidePage(true);
               juce::Component::SafePointer<VeltoPadsEditor> editor(this);
               askToReplace(target,
                            [editor, target, title, description](bool replace)
                            {
                                if (editor == nullptr)
                                    return;
                                // Cleared before the isDialogOpen() call below, which would
                                // otherwise still count this question.
                                editor->askingToReplace = false;
                                if (replace)
                                    editor->processor.savePreset(target, title, description);
                                // If the answer comes before launch's cleanup, `chooser` is still
                                // set, so the page stays hidden and the cleanup shows it. If it
                                // comes after, the page is shown here.
                                editor->hidePage(editor->isDialogOpen());
                            });
           });
}
