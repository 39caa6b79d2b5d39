#include "editor/PluginEditor.h"

#include "BuildSettings.h"
#include "VeltoPadsWebData.h"
#include "bridge/EditorFields.h"
#include "bridge/EditorViews.h"
#include "editor/DesktopOpener.h"
#include "editor/DisplayConnection.h"
#include "editor/X11ErrorFilter.h"
#include "services/Analytics.h"
#include "storage/DialogFolders.h"

#include <cmath>

namespace
{

constexpr const char* kitPattern = "*.veltokit";
// The audio files the import path reads.
constexpr const char* audioPattern = "*.wav;*.wave;*.aif;*.aiff;*.aifc;*.flac;*.ogg;*.oga;*.mp3";

using velto::fields::maxDraftId;
using velto::fields::maxExportId;
using velto::fields::maxPresetId;

bool isText(const juce::var& value, int limit)
{
    return velto::fields::text(value, limit).has_value();
}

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
    juce::MessageManager::callAsync([] { velto::DisplayConnection::holdOnlyWhileInUse(); });
}

//==============================================================================
bool VeltoPadsEditor::Browser::pageAboutToLoad(const juce::String& url)
{
    const bool allowed = allowsNavigation(url);
    if (allowed)
        pageReady = false; // a loaded page gets no events until it has fetched its state
    return allowed;
}

void VeltoPadsEditor::Browser::newWindowAttemptingToLoad(const juce::String&)
{
    // The page opens outside pages through commands, never through windows of its own.
}

//==============================================================================
VeltoPadsEditor::VeltoPadsEditor(VeltoPadsProcessor& p)
    : juce::AudioProcessorEditor(p), processor(p), bridge(p, EditorBridge::presetDirectory(), nullptr),
      browser(browserOptions()), dragSource(browser)
{
    // Before the editor's first window: the host's X error handler must never hear of the framework's
    // connection.
    velto::X11ErrorFilter::install();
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
        juce::AlertWindow::showAsync(options, [answered](int button) { answered(button == 1); });
    };
    emitEvent = [this](const juce::Identifier& event, const juce::var& payload)
    { browser.emitEventIfBrowserIsVisible(event, payload); };
    // Events sent while the page was hidden never reached it: the current state goes first.
    browser.onShown = [this]
    {
        if (!browser.pageReady)
            return;
        const auto state = bridge.snapshot();
        lastState = juce::JSON::toString(state, true, 15);
        emitEvent("state", state);
        bridge.resendPadOverviews();
    };

    bridge.choosePreset = [this] { choosePreset(); };
    using Opened = EditorBridge::Opened;
    bridge.openStabilityPlatform = [](Opened opened)
    { velto::DesktopOpener::open(VELTO_STABILITY_PLATFORM_URL, std::move(opened)); };
    bridge.openDocumentation = [](Opened opened)
    { velto::DesktopOpener::open(VELTO_DOCUMENTATION_URL, std::move(opened)); };
    bridge.openUrl = [](const juce::String& url, Opened opened)
    { velto::DesktopOpener::open(url, std::move(opened)); };
    bridge.openThirdPartyLicenses = [](Opened opened)
    {
        const auto notices = thirdPartyNoticesFile();
        if (!notices.existsAsFile())
            return opened(false);
        velto::DesktopOpener::open(notices.getFullPathName(), std::move(opened));
    };
    bridge.openFolder = [](const juce::File& folder, Opened opened)
    { velto::DesktopOpener::open(folder.getFullPathName(), std::move(opened)); };
    bridge.savePreset = [this](const juce::String& title, const juce::String& description, bool saveAs)
    { savePreset(title, description, saveAs); };
    // Files dropped from outside: the page hears where a drag is and that files landed (a number and a count,
    // never a path), and answers with the place through "placeDrop".
    browser.onFileDrag = [this](juce::Point<int> position, bool over)
    {
        auto* drag = new juce::DynamicObject();
        drag->setProperty("x", position.x);
        drag->setProperty("y", position.y);
        drag->setProperty("over", over);
        emitEvent("fileDrag", juce::var(drag));
    };
    browser.onFilesDropped = [this](const juce::Array<juce::File>& files, juce::Point<int> position)
    {
        auto* drop = new juce::DynamicObject();
        drop->setProperty("dropId", bridge.filesDropped(files));
        drop->setProperty("x", position.x);
        drop->setProperty("y", position.y);
        drop->setProperty("count", files.size());
        emitEvent("filesDropped", juce::var(drop));
    };
    bridge.chooseAudioFile = [this](std::function<void(const juce::File&)> chosen)
    {
        if (chooser != nullptr)
            return; // one dialog at a time, as for kits
        const auto start = velto::DialogFolders::startFolder(
            velto::DialogFolders::read(processor.dataFolder()).audio,
            {juce::File::getSpecialLocation(juce::File::userMusicDirectory)});
        launch({"Load audio file", start,
                juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                "Audio files", audioPattern},
               [this, chosen = std::move(chosen)](const juce::File& file)
               {
                   rememberFolder(true, file);
                   chosen(file);
               });
    };

    addAndMakeVisible(browser);
    setResizable(true, true);
    setResizeLimits(minWidth, minHeight, maxWidth, maxHeight);
    setSize(defaultWidth, defaultHeight);

    browser.goToURL(velto::WebView::getResourceProviderRoot());
    startTimerHz(30);
}

VeltoPadsEditor::~VeltoPadsEditor()
{
    stopTimer();
    lastState.clear();
    desktopDialog.reset();
    chooser.reset();
}

velto::WebView::Options VeltoPadsEditor::browserOptions()
{
    using Completion = velto::WebView::NativeFunctionCompletion;
    using Arguments = juce::Array<juce::var>;

    auto options = velto::WebView::Options()
                       .withNativeIntegrationEnabled()
                       .withKeepPageLoadedWhenBrowserIsHidden()
                       .withResourceProvider(&VeltoPadsEditor::resource);

    addNativeFunction(options, "getState",
                      [this](const Arguments&, Completion complete)
                      {
                          complete(bridge.snapshot());
                          bridge.resendPadOverviews(); // a page that loaded again has none
                          browser.pageReady = true;
                      });
    addNativeFunction(options, "getPresets",
                      [this](const Arguments&, Completion complete) { complete(bridge.presets()); });
    addNativeFunction(options, "editorReady",
                      [this](const Arguments&, Completion complete)
                      {
                          auto* command = new juce::DynamicObject();
                          command->setProperty("type", "editorReady");
                          complete(bridge.dispatch(juce::var(command)).getErrorMessage());
                      });
    addNativeFunction(options, "claimProductTour",
                      [this](const Arguments&, Completion complete)
                      {
                          auto answer = later(std::move(complete));
                          processor.claimProductTour([answer](bool claimed) { answer(claimed); });
                      });
    addNativeFunction(options, "getPresetSamples",
                      [this](const Arguments& arguments, Completion complete)
                      {
                          if (arguments.size() != 1 || !isText(arguments[0], maxPresetId))
                              return complete("Invalid preset request.");
                          bridge.presetSamples(arguments[0].toString(), later(std::move(complete)));
                      });
    addNativeFunction(
        options, "armSampleDrag",
        [this](const Arguments& arguments, Completion complete)
        {
            const auto pad = arguments.size() == 3 ? velto::fields::padIndex(arguments[1]) : std::nullopt;
            if (!pad || !isText(arguments[0], maxPresetId) || !isText(arguments[2], maxExportId))
                return complete("Invalid sample export request.");
            const auto presetId = arguments[0].toString();
            const auto exportId = arguments[2].toString();
            juce::WeakReference<VeltoPadsEditor> editor(this);
            armDrag(
                [editor, presetId, index = *pad, exportId](auto cancelled, auto completion)
                {
                    if (editor != nullptr)
                        editor->bridge.exportPresetSample(presetId, index, exportId, std::move(cancelled),
                                                          std::move(completion));
                },
                std::move(complete), 0);
        });
    addNativeFunction(options, "armPreviewDrag",
                      [this](const Arguments& arguments, Completion complete)
                      {
                          if (arguments.size() != 1 || !arguments[0].isObject())
                              return complete("Invalid sample export request.");
                          const auto request = arguments[0];
                          juce::WeakReference<VeltoPadsEditor> editor(this);
                          armDrag(
                              [editor, request](auto cancelled, auto completion)
                              {
                                  if (editor != nullptr)
                                      editor->bridge.exportPreviewSample(request, std::move(cancelled),
                                                                         std::move(completion));
                              },
                              std::move(complete), request["source"].toString() == "generated" ? 2 : 1);
                      });
    addNativeFunction(options, "getExportStorage",
                      [this](const Arguments&, Completion complete)
                      {
                          processor.readExportStorage(
                              [answer = later(std::move(complete))](const auto& storage)
                              { answer(velto::views::exportStorage(storage)); });
                      });
    addNativeFunction(options, "clearExports",
                      [this](const Arguments&, Completion complete)
                      {
                          auto answer = later(std::move(complete));
                          processor.clearExports([answer](const juce::String& error) { answer(error); });
                      });
    addNativeFunction(options, "getWaveform",
                      [this](const Arguments& arguments, Completion complete)
                      {
                          const auto source =
                              arguments.size() == 2
                                  ? velto::fields::choice(arguments[1], velto::fields::sampleSources)
                                  : std::nullopt;
                          if (!source || !isText(arguments[0], maxDraftId))
                              return complete(juce::var());
                          complete(bridge.waveform(arguments[0].toString(),
                                                   *source == velto::fields::SampleSource::generated));
                      });
    addNativeFunction(
        options, "getZeroCrossing",
        [this](const Arguments& arguments, Completion complete)
        {
            const auto source = arguments.size() == 4
                                    ? velto::fields::choice(arguments[1], velto::fields::sampleSources)
                                    : std::nullopt;
            const auto revision = arguments.size() == 4
                                      ? velto::fields::integer(arguments[2], 0, velto::fields::maxRevision)
                                      : std::nullopt;
            const auto frame = arguments.size() == 4
                                   ? velto::fields::integer(arguments[3], 0, velto::fields::maxFrame)
                                   : std::nullopt;
            if (!source || !revision || !frame || !isText(arguments[0], maxDraftId))
                return complete(juce::var());
            complete(bridge.zeroCrossing(arguments[0].toString(),
                                         *source == velto::fields::SampleSource::generated, *revision,
                                         *frame));
        });
    addNativeFunction(options, "command",
                      [this](const Arguments& arguments, Completion complete)
                      {
                          if (arguments.size() != 1)
                              return complete("Invalid editor request.");
                          juce::WeakReference<VeltoPadsEditor> editor(this);
                          bridge.dispatch(arguments[0],
                                          [editor, complete](const juce::Result& result)
                                          {
                                              if (editor != nullptr)
                                                  complete(result.getErrorMessage());
                                          });
                      });
    return options;
}

void VeltoPadsEditor::addNativeFunction(velto::WebView::Options& options, const juce::String& name,
                                        velto::WebView::NativeFunction function)
{
    functions[name] = function;
    options = options.withNativeFunction(juce::Identifier(name), std::move(function));
}

void VeltoPadsEditor::invokeNativeFunction(const juce::String& name, const juce::Array<juce::var>& arguments,
                                           velto::WebView::NativeFunctionCompletion completion)
{
    if (const auto found = functions.find(name); found != functions.end())
        found->second(arguments, std::move(completion));
}

std::function<void(juce::var)> VeltoPadsEditor::later(velto::WebView::NativeFunctionCompletion completion)
{
    juce::WeakReference<VeltoPadsEditor> editor(this);
    return [editor, completion](juce::var result)
    {
        juce::MessageManager::callAsync(
            [editor, completion, result]
            {
                if (editor != nullptr)
                    completion(result);
            });
    };
}

void VeltoPadsEditor::armDrag(SampleDragSource::Prepare prepare,
                              velto::WebView::NativeFunctionCompletion completion, int analyticsSource)
{
    juce::WeakReference<VeltoPadsEditor> editor(this);
    dragSource.arm(
        std::move(prepare),
        [editor, completion](juce::String message)
        {
            if (editor != nullptr)
                completion(message);
        },
        [editor, analyticsSource]
        {
            if (editor == nullptr)
                return;
            velto::Analytics::Details details;
            details.source = analyticsSource;
            editor->processor.trackAnalytics(velto::Analytics::sampleDragStarted, details);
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

std::optional<velto::WebView::Resource> VeltoPadsEditor::resourceFromArchive(const void* data, size_t size,
                                                                             const juce::String& path)
{
    if (!path.startsWith("/"))
        return std::nullopt;
    const auto name = path == "/" ? juce::String("index.html") : path.substring(1);
    if (name.contains("..") || name.containsChar('\\'))
        return std::nullopt;
    const auto type = mimeType(name);
    if (type.isEmpty())
        return std::nullopt;

    // Read in place from the compiled-in bytes; nothing is extracted or cached.
    juce::ZipFile archive(new juce::MemoryInputStream(data, size, false), true);
    const auto index = archive.getIndexOfFileName(name, false);
    if (index < 0)
        return std::nullopt;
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
    return binary.getSiblingFile("Resources").getChildFile(name);
}

//==============================================================================
void VeltoPadsEditor::timerCallback()
{
    if (auto clash = bridge.learnPendingNote(); !clash.isVoid())
        emitEvent("learnClash", clash);
    if (!browser.pageReady || !browser.isPageVisible())
        return;

    emitEvent("meters", bridge.meters());

    stateTick = (stateTick + 1) % 3;
    if (stateTick != 0)
        return;

    const auto state = bridge.snapshot();
    auto text = juce::JSON::toString(state, true, 15);
    if (text != lastState)
    {
        emitEvent("state", state);
        lastState = std::move(text);
    }
    // The pads' small waveforms go only when a sample or its trim changed.
    if (auto overviews = bridge.takePadOverviews(); !overviews.isVoid())
        emitEvent("padOverviews", overviews);
}

void VeltoPadsEditor::resized()
{
    if (!pageHidden)
        browser.setBounds(getLocalBounds());
}

void VeltoPadsEditor::hidePage(bool hidden)
{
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
    auto folders = velto::DialogFolders::read(processor.dataFolder());
    (audio ? folders.audio : folders.kits) = chosen.getParentDirectory();
    folders.write(processor.dataFolder()); // a folder not remembered costs the next dialog a few clicks
}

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
    hidePage(true);
    juce::Component::SafePointer<VeltoPadsEditor> editor(this);
    launchDialog(*chooser, shown,
                 [editor, chosen](const juce::File& file)
                 {
                     if (editor == nullptr)
                         return;
                     if (file != juce::File())
                         chosen(file);
                     juce::MessageManager::callAsync(
                         [editor]
                         {
                             if (editor == nullptr)
                                 return;
                             editor->desktopDialog.reset();
                             editor->chooser.reset();
                             editor->hidePage(editor->askingToReplace);
                         });
                 });
}

void VeltoPadsEditor::showDialog(juce::FileChooser& dialog, const Dialog& shown,
                                 std::function<void(const juce::File&)> finished,
                                 std::vector<velto::DesktopFileDialog::Kind> kinds)
{
    if (kinds.empty())
    {
        hidePage(true);
        dialog.launchAsync(shown.mode,
                           [finished](const juce::FileChooser& done) { finished(done.getResult()); });
        return;
    }
    const auto kind = kinds.front();
    kinds.erase(kinds.begin());

    velto::DesktopFileDialog::Request request;
    request.title = shown.title;
    request.save = (shown.mode & juce::FileBrowserComponent::saveMode) != 0;
    request.confirmOverwrite = (shown.mode & juce::FileBrowserComponent::warnAboutOverwriting) != 0;
    request.folder = request.save ? shown.start.getParentDirectory() : shown.start;
    request.name = request.save ? shown.start.getFileName() : juce::String();
    request.filterName = shown.filterName;
    request.patterns = juce::StringArray::fromTokens(shown.pattern, ";", "");
    if (auto* peer = getPeer())
        request.parentWindow = velto::DisplayConnection::topLevelWindow(
            (unsigned long)(juce::pointer_sized_uint)peer->getNativeHandle());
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
    const auto presets = EditorBridge::presetDirectory();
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
    if (!saveAs && current != juce::File())
    {
        processor.savePreset(current, title, description);
        return;
    }
    if (chooser != nullptr)
        return;

    const auto presets = EditorBridge::presetDirectory();
    presets.createDirectory();
    const auto folder =
        velto::DialogFolders::startFolder(velto::DialogFolders::read(processor.dataFolder()).kits, {presets});
    const auto proposed = folder.getChildFile(juce::File::createLegalFileName(title) + ".veltokit");
    launch({"Save kit preset", proposed,
            juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles |
                juce::FileBrowserComponent::warnAboutOverwriting,
            "Kit presets", kitPattern},
           [this, title, description](const juce::File& file)
           {
               rememberFolder(false, file);
               const auto target = file.withFileExtension("veltokit");
               // The dialog asked only about the name as typed; the kit ending can land on another file, and
               // a kit holds eight samples that may exist nowhere else.
               if (target == file || !target.exists())
                   return processor.savePreset(target, title, description);
               askingToReplace = true;
               hidePage(true);
               juce::Component::SafePointer<VeltoPadsEditor> editor(this);
               askToReplace(target,
                            [editor, target, title, description](bool replace)
                            {
                                if (editor == nullptr)
                                    return;
                                editor->askingToReplace = false;
                                if (replace)
                                    editor->processor.savePreset(target, title, description);
                                editor->hidePage(editor->isDialogOpen());
                            });
           });
}
