/*
 * Routes what the editor's page asks for to one static table of commands and native functions, and
 * pushes events back to the page through the session's window. A request enters at `invoke`, which
 * answers "getState" itself, passes "command" on to `dispatch`, and looks other names up in the
 * table; handlers work on the bridge's `Session`. In the other direction `tick` polls the
 * processor and sends what changed, comparing against the last state text and the overview
 * revisions already taken. These pushes wait until the page has fetched its state once, because
 * that call sets `pageReady`.
 */
#include "bridge/EditorBridge.h"

#include "bridge/BridgeCommands.h"
#include "bridge/EditorViews.h"
#include "storage/GenerationStorage.h"

#include <utility>
#include <vector>

namespace velto
{

using namespace velto::commands;

namespace
{
// The page is up: the editor counts as opened, and the update service checks. One path for the native
// function and the command alike; only the first call counts.
juce::Result editorReady(Session& session)
{
    if (session.ready)
        return juce::Result::ok();
    // Set before the calls below, so a second "editorReady", by either route, returns early and
    // neither notifies the processor nor checks for updates again.
    session.ready = true;
    session.processor.editorReady();
    // `configured` may itself give null, hence the second test; a service passed to the
    // constructor is kept.
    if (session.updateChecker == nullptr)
        session.updateChecker = velto::UpdateChecker::configured();
    if (session.updateChecker != nullptr)
        session.updateChecker->check(false);
    return juce::Result::ok();
}

// Built on the first call and shared by every bridge in the process, so handlers must keep nothing
// of one bridge; they get its `Session` as an argument on each run. Lookups go through the entries
// in order and stop at the first match, so a type registered twice would only ever reach the
// earlier entry.
const Table& table()
{
    static const Table built = []
    {
        Table t;
        t.add("editorReady", editorReady);
        t.addFunction("editorReady", [](Session& session, const Arguments&, Completion complete)
                      { complete(editorReady(session).getErrorMessage()); });
        addKitCommands(t);
        addPadCommands(t);
        addMixCommands(t);
        addServiceCommands(t);
        addTourCommands(t);
        addGenerationCommands(t);
        return t;
    }();
    return built;
}
} // namespace

EditorBridge::EditorBridge(VeltoPadsProcessor& processor, const juce::File& presetFolder,
                           std::shared_ptr<velto::UpdateChecker> updates, velto::WindowActions* window)
    : session(std::make_unique<Session>(processor, window, presetFolder, std::move(updates)))
{
    processor.clearPadPeaks();
    processor.refreshCredits(false);
}

// The session is still whole while this body runs. It is destroyed afterwards, and its `alive`
// pointer with it, which is what makes answers wrapped by `Session::later` fall silent.
EditorBridge::~EditorBridge()
{
    // Hosts close editor windows at will; a paid generation must outlive the window, so the draft is
    // released, not discarded.
    session->processor.releasePadEdit(session->editingDraftId);
}

juce::File EditorBridge::presetDirectory()
{
    return velto::GenerationStorage::defaultDirectory().getChildFile("Presets");
}

//==============================================================================
juce::StringArray EditorBridge::nativeFunctionNames()
{
    // These two are handled directly in `invoke` and have no table entry, so they are listed by
    // hand.
    juce::StringArray names{"getState", "command"};
    for (const auto& function : table().functions)
        names.add(function.name);
    return names;
}

void EditorBridge::invoke(const juce::String& name, const juce::Array<juce::var>& arguments,
                          Completion completion)
{
    if (name == "getState")
    {
        // The snapshot is answered before `pageReady` is set, so the page has a full state before
        // `tick` sends it any meters or changes. `lastState` is not touched here, so the next
        // state tick may send the same state once more.
        completion(snapshot());
        resendPadOverviews(); // a page that loaded again has none
        pageReady = true;
        return;
    }
    if (name == "command")
    {
        if (arguments.size() != 1)
            return completion(invalidRequest);
        // Success reaches the page as an empty string, since an ok result has no error message.
        return dispatch(arguments[0],
                        [completion](const juce::Result& result) { completion(result.getErrorMessage()); });
    }
    for (const auto& function : table().functions)
        if (name == function.name)
            return function.run(*session, arguments, std::move(completion));
}

void EditorBridge::dispatch(const juce::var& command, Answer answer)
{
    velto::fields::Fields fields(command);
    const auto typeValue = fields.get("type");
    if (!fields.isObject() || !typeValue.isString())
        return answer(invalid());
    const auto type = typeValue.toString();
    for (const auto& entry : table().commands)
        if (type == entry.type)
        {
            // Must be tested first: entries made by `addLater` have an empty `run`, and calling
            // that would throw.
            if (entry.runLater)
                return entry.runLater(*session, std::move(answer));
            return answer(entry.run(*session, fields));
        }
    answer(invalid());
}

juce::Result EditorBridge::dispatch(const juce::var& command)
{
    auto result = juce::Result::ok();
    dispatch(command, [&result](const juce::Result& answered) { result = answered; });
    return result;
}

juce::StringArray EditorBridge::commandTypes()
{
    juce::StringArray types;
    for (const auto& entry : table().commands)
        types.add(entry.type);
    return types;
}

//==============================================================================
void EditorBridge::send(const juce::Identifier& event, const juce::var& payload)
{
    if (session->window != nullptr)
        session->window->sendToPage(event, payload);
}

void EditorBridge::sendState(const juce::var& state)
{
    send("state", state);
    // Kept as text because two `juce::var` objects compare by identity, so a fresh snapshot would
    // never equal the previous one. The formatting arguments must match those in `tick`, or every
    // state would look changed.
    lastState = juce::JSON::toString(state, true, 15);
}

void EditorBridge::pageShown()
{
    // A page that is still loading gets its state from "getState" instead.
    if (!pageReady)
        return;
    sendState(snapshot());
    resendPadOverviews();
}

void EditorBridge::tick(bool pageVisible)
{
    // Comes before the visibility test so that a played note still reaches the learning pad while
    // the page is hidden or loading.
    if (auto clash = learnPendingNote(); !clash.isVoid())
        send("learnClash", clash);
    if (!pageReady || !pageVisible)
        return;

    send("meters", meters());

    // Counts 1, 2, 0, so two ticks send only meters and the third goes on to state and overviews:
    // about ten times a second at 30 Hz. The count stands still while the page is hidden or not
    // ready.
    stateTick = (stateTick + 1) % 3;
    if (stateTick != 0)
        return;

    const auto state = snapshot();
    if (juce::JSON::toString(state, true, 15) != lastState)
        sendState(state);
    // The pads' small waveforms go only when a sample or its trim changed.
    if (auto overviews = takePadOverviews(); !overviews.isVoid())
        send("padOverviews", overviews);
}

void EditorBridge::fileDragMoved(juce::Point<int> position, bool over)
{
    // Needs no delete: the object is reference counted and the `juce::var` made from it below
    // takes ownership.
    auto* drag = new juce::DynamicObject();
    drag->setProperty("x", position.x);
    drag->setProperty("y", position.y);
    drag->setProperty("over", over);
    send("fileDrag", juce::var(drag));
}

juce::int64 EditorBridge::filesDropped(const juce::Array<juce::File>& files, juce::Point<int> position)
{
    auto& drops = session->drops;
    const auto id = session->nextDropId++;
    drops[id] = files;
    // Ids only grow and the map is sorted by them, so `begin()` is the oldest drop: after the
    // ninth, drop 1 goes and 2 to 9 remain.
    while (drops.size() > 8)
        drops.erase(drops.begin());

    auto* drop = new juce::DynamicObject();
    drop->setProperty("dropId", id);
    drop->setProperty("x", position.x);
    drop->setProperty("y", position.y);
    drop->setProperty("count", files.size());
    send("filesDropped", juce::var(drop));
    return id;
}

//==============================================================================
juce::var EditorBridge::snapshot() const
{
    velto::UpdateChecker::State updates;
    if (session->updateChecker != nullptr)
        updates = session->updateChecker->state();
    else
        updates.loading = false;
    // With no update service there is no check to wait for, so `loading` was cleared above rather
    // than left at its default.
    return velto::views::state(session->processor.view(), updates, session->gestures.learningPad());
}

juce::var EditorBridge::meters() const
{
    return velto::views::meters(session->processor.takeMeters(), session->processor.previewState());
}

juce::var EditorBridge::takePadOverviews()
{
    std::vector<std::pair<int, velto::PadOverview>> changed;
    for (int pad = 0; pad < velto::numPads; ++pad)
    {
        auto overview = session->processor.padOverview(pad);
        // Revisions start at 0 here and return to 0 on a resend, so a pad at revision 0 is never
        // reported. A pad at revision 3 is reported once, then skipped until its revision differs.
        if (overview.revision == sentOverviews[(size_t)pad])
            continue;
        // Recorded on taking, not on delivery: a caller that drops the result must call
        // `resendPadOverviews` to get it again.
        sentOverviews[(size_t)pad] = overview.revision;
        changed.emplace_back(pad, std::move(overview));
    }
    return changed.empty() ? juce::var() : velto::views::padOverviews(changed);
}

//==============================================================================
// The features' own calls.
juce::var EditorBridge::presets()
{
    return listPresets(*session);
}

void EditorBridge::presetSamples(const juce::String& presetId, std::function<void(juce::var)> callback)
{
    // Qualified because the member of the same name hides the free function inside this class; the
    // forwarding calls below need it for the same reason.
    velto::commands::presetSamples(*session, presetId, std::move(callback));
}

void EditorBridge::exportPresetSample(const juce::String& presetId, int pad, const juce::String& exportId,
                                      std::shared_ptr<std::atomic<bool>> cancelled,
                                      VeltoPadsProcessor::ExportCallback done)
{
    velto::commands::exportPresetSample(*session, presetId, pad, exportId, std::move(cancelled),
                                        std::move(done));
}

void EditorBridge::exportPreviewSample(const juce::var& request, std::shared_ptr<std::atomic<bool>> cancelled,
                                       VeltoPadsProcessor::ExportCallback done)
{
    velto::commands::exportPreviewSample(*session, request, std::move(cancelled), std::move(done));
}

juce::var EditorBridge::waveform(const juce::String& draftId, bool generated) const
{
    return velto::commands::waveform(*session, draftId, generated);
}

juce::var EditorBridge::zeroCrossing(const juce::String& draftId, bool generated, int64_t revision,
                                     int64_t frame) const
{
    return velto::commands::zeroCrossing(*session, draftId, generated, revision, frame);
}

juce::var EditorBridge::learnPendingNote()
{
    return velto::commands::learnPendingNote(*session);
}

} // namespace velto
