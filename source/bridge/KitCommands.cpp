// Kits and presets: the preset listing and the files it lists, replacing and saving the kit, a preset's
// samples (auditioned, loaded onto a pad, dragged out of the page), and files dropped from outside.

#include "bridge/BridgeCommands.h"
#include "bridge/EditorViews.h"
#include "processor/DropPlacement.h"
#include "services/Analytics.h"

#include <algorithm>
#include <limits>

namespace velto::commands
{

using namespace fields;
using juce::Result;

namespace
{
const juce::String pickerUnavailable("The preset picker is unavailable.");
// Shared by the commands that find a preset by its id. An export also gives this message for a pad
// number out of range.
const juce::String sampleNotFound("Sample not found. Refresh the preset list to try again.");
} // namespace

// An id is the file's full path, but it is only compared with the given list and never opened as a
// path itself. Callers pass the session's last listing, so a preset that is not in it cannot be
// reached, and they must handle the empty result.
std::optional<juce::File> listedFile(const juce::Array<juce::File>& files, const juce::String& id)
{
    for (const auto& file : files)
        if (file.getFullPathName() == id)
            return file;
    return std::nullopt;
}

juce::var listPresets(Session& session)
{
    // The listing is kept in the session, through this reference, because the other preset
    // commands look their ids up in it. Each call replaces it, so an id from an earlier listing
    // stops working once its file is no longer found.
    auto& files = session.presetFiles;
    // Only the folder itself is searched, not its subfolders.
    files = session.presetFolder.findChildFiles(juce::File::findFiles, false, "*.veltokit",
                                                juce::File::FollowSymlinks::yes);

    // The open preset may lie outside the preset folder, and it is added so that the page can
    // still show and use it. A default file means no preset is open, a deleted one is left out,
    // and the contains check keeps one inside the folder from appearing twice.
    const auto current = session.processor.view().presetFile;
    if (current != juce::File() && current.existsAsFile() && !files.contains(current))
        files.add(current);

    // Names are compared in natural order without regard to case, so "Kit 2" comes before "Kit
    // 10". Files with equal names, such as two "Kit.veltokit" in different folders, are ordered by
    // full path, which keeps their order the same from one listing to the next.
    std::stable_sort(files.begin(), files.end(),
                     [](const juce::File& a, const juce::File& b)
                     {
                         const auto order = a.getFileNameWithoutExtension().compareNatural(
                             b.getFileNameWithoutExtension(), false);
                         return order != 0 ? order < 0 : a.getFullPathName() < b.getFullPathName();
                     });

    return views::presets(files, current);
}

// The completion is answered on either path: with the view of the listing once the processor has
// read the file, or at once with a message when the id is not in the session's list.
void presetSamples(Session& session, const juce::String& presetId, Completion completion)
{
    if (const auto file = listedFile(session.presetFiles, presetId))
        return session.processor.readPresetSamples(
            *file, [completion](const juce::Result& result, const auto& listing)
            { completion(views::presetSamples(result, listing)); });
    completion(juce::String("Preset not found. Refresh the preset list to try again."));
}

void exportPresetSample(Session& session, const juce::String& presetId, int pad, const juce::String& exportId,
                        std::shared_ptr<std::atomic<bool>> cancelled, VeltoPadsProcessor::ExportCallback done)
{
    // The pad range is checked here along with the id, and both failures end in the same message
    // through the callback, because the caller waits for done and gets no return value. The
    // callback is moved away only inside the successful branch, so it is still usable for the
    // failure below.
    const auto file = listedFile(session.presetFiles, presetId);
    if (pad >= 0 && pad < numPads && file)
        return session.processor.exportPresetSample(*file, pad, exportId, std::move(cancelled),
                                                    std::move(done));
    done(juce::Result::fail(sampleNotFound), {});
}

void armDrag(Session& session, WindowActions::PrepareWav prepare, Completion completion, int analyticsSource)
{
    // An empty string is also what a successful Result gives as its error message, so without a
    // window the call completes as if there were nothing to report, and no drag is armed.
    if (session.window == nullptr)
        return completion(juce::String());
    // The window may call back after the session has ended. Each callback checks this token before
    // it does anything, so the processor reference and the completion are used only while the
    // session lives.
    auto alive = std::weak_ptr<bool>(session.alive);
    auto& processor = session.processor;
    session.window->armSampleDrag(
        std::move(prepare),
        [alive, completion](const juce::Result& result)
        {
            if (!alive.expired())
                completion(result.getErrorMessage());
        },
        [alive, &processor, analyticsSource]
        {
            if (alive.expired())
                return;
            Analytics::Details details;
            // The preset drag passes 0. The preview drag passes 2 for a generated source and 1
            // otherwise.
            details.source = analyticsSource;
            processor.trackAnalytics(Analytics::sampleDragStarted, details);
        });
}

namespace
{
// Tests an argument without keeping the converted text; the callers take the string from the
// argument afterwards.
bool isText(const juce::var& value, int limit)
{
    return fields::text(value, limit).has_value();
}

// Runs what the drop rule decided for the files of one drop.
Result placeFiles(Session& session, const DropLanding& landing, const std::vector<juce::File>& files)
{
    auto& processor = session.processor;
    // The decision is made in full before anything is imported, from where the files landed, how
    // many there are and the state of the pads. The switch only carries it out, so rules about
    // drops belong in planDrop.
    const auto plan = planDrop(landing, (int)files.size(), DropPads::of(processor.view()));
    switch (plan.action)
    {
    case DropPlan::Action::refuse:
        return Result::fail(plan.message);
    // Both candidate actions use only the first file. This one hands it to the draft that is
    // already open, while the next passes an empty draft id because no editor is involved yet.
    case DropPlan::Action::editorCandidate:
        processor.importPadCandidate(plan.pad, landing.draftId, files.front());
        break;
    case DropPlan::Action::padCandidate:
    {
        processor.importPadCandidate(plan.pad, {}, files.front());
        // The page opens the pad's editor where the file waits.
        if (session.window != nullptr)
        {
            // The var takes shared ownership of the new object, so it must not be deleted by hand.
            juce::var open(new juce::DynamicObject());
            open.getDynamicObject()->setProperty("index", plan.pad);
            session.window->sendToPage("openPadEditor", open);
        }
        break;
    }
    // This action and the next use the same import and differ only in the pad they pass: the one
    // the plan chose, or 0 when the files are meant for the pads as a whole.
    case DropPlan::Action::loadOntoPad:
        processor.importOntoEmptyPads(files, plan.pad);
        break;
    case DropPlan::Action::fillEmptyPads:
        processor.importOntoEmptyPads(files, 0);
        break;
    }
    // Only a refusal by the plan is returned as a failure. The imports started above give nothing
    // back here, so this result says that they were begun, not that they succeeded.
    return Result::ok();
}
} // namespace

void addKitCommands(Table& table)
{
    // Registers newKit and openPreset with the same confirmation rule. The flag is captured by
    // value because the parser and the handler run long after this lambda has returned.
    const auto replaceKit = [&table](const char* type, bool open)
    {
        table.add(
            type,
            [open](Fields& f)
            {
                // An empty optional has two meanings: newKit never reads a preset, and openPreset
                // without one asks for the picker. A preset that is given must be found in the
                // listing, or the command is refused.
                std::optional<juce::String> preset;
                if (open && f.has("preset"))
                    preset = f.text("preset", maxPresetId);
                // Anything but a true boolean counts as not confirmed, so leaving the field out
                // leads to the confirmation message and not to a malformed request.
                const auto confirmed = f.get("confirmed");
                return std::tuple{preset, confirmed.isBool() && (bool)confirmed};
            },
            [open](Session& session, const std::optional<juce::String>& preset, bool confirmed)
            {
                // The id is resolved before the confirmation check, so a stale preset is reported
                // even when the replacement was not confirmed.
                std::optional<juce::File> file;
                if (preset)
                {
                    file = listedFile(session.presetFiles, *preset);
                    if (!file)
                        return Result::fail("Preset not found. Reopen the kit menu to refresh it.");
                }

                if (session.processor.view().replacementNeedsConfirmation() && !confirmed)
                    return Result::fail("Confirm replacement of the current kit first.");

                // Checked before learning is ended, so a refused command changes nothing.
                if (open && !file && session.window == nullptr)
                    return Result::fail(pickerUnavailable);

                session.gestures.stopLearning();
                // The last branch is reached only when a preset should be opened and none was
                // named. The check above has already refused that case without a window, so the
                // pointer can be used here.
                if (!open)
                    session.processor.newKit();
                else if (file)
                    session.processor.loadPreset(*file);
                else
                    session.window->chooseKit();
                return Result::ok();
            });
    };
    replaceKit("newKit", false);
    replaceKit("openPreset", true);

    table.add(
        "savePreset",
        [](Fields& f)
        {
            // A title of only spaces is refused, but the title is passed on as typed, without
            // trimming.
            const auto title = f.text("title", maxTitle);
            const auto description = f.text("description", maxDescription);
            const auto saveAs = f.boolean("saveAs");
            f.require(title.trim().isNotEmpty());
            return std::tuple{title, description, saveAs};
        },
        [](Session& session, const juce::String& title, const juce::String& description, bool saveAs)
        {
            // Saving goes through the window and not straight to the processor, so it cannot begin
            // without one.
            if (session.window == nullptr)
                return Result::fail(pickerUnavailable);
            session.window->saveKit(title, description, saveAs);
            return Result::ok();
        });

    table.add(
        "previewPresetSample",
        [](Fields& f)
        {
            const auto action = f.choice("action", previewActions);
            // The action list is shared with the pad editor's preview and holds more than these
            // two. It is narrowed here because the handler reduces the action to play or not play,
            // which would turn any other action into a stop.
            f.require(action == PreviewAction::play || action == PreviewAction::stop);
            return std::tuple{f.text("preset", maxPresetId, true), f.padIndex(), action};
        },
        [](Session& session, const juce::String& preset, int index, PreviewAction action)
        {
            const auto file = listedFile(session.presetFiles, preset);
            if (!file)
                return Result::fail(sampleNotFound);
            session.processor.previewPresetSample(*file, index, action == PreviewAction::play);
            return Result::ok();
        });

    table.add(
        "loadPresetSample",
        [](Fields& f)
        {
            // Two pad numbers are sent: the index picks the sample within the preset, as in
            // previewPresetSample, and "pad" is the one to load it onto. The processor's own
            // Result is returned, so its refusal reaches the page.
            return std::tuple{f.text("preset", maxPresetId, true), f.padIndex(),
                              (int)f.integer("pad", 0, numPads - 1)};
        },
        [](Session& session, const juce::String& preset, int index, int pad)
        {
            const auto file = listedFile(session.presetFiles, preset);
            if (!file)
                return Result::fail(sampleNotFound);
            return session.processor.loadPresetSample(*file, index, pad);
        });

    table.add(
        "placeDrop",
        [](Fields& f)
        {
            // Where the files landed: the open pad editor (draftId and its pad), one pad (index), or the pads
            // view as a whole (neither).
            const auto dropId = f.integer("dropId", 1, std::numeric_limits<int32_t>::max());
            DropLanding landing;
            // The value -1 stands for no particular pad. It can be used here because an index that
            // is sent goes through padIndex.
            landing.pad = f.has("index") ? f.padIndex() : -1;
            landing.draftId = f.has("draftId") ? f.draftId() : juce::String();
            // A draft without its pad is refused, since the plan needs to know which pad the open
            // editor belongs to.
            f.require(landing.draftId.isEmpty() || landing.pad >= 0);
            // The draft decides first, because a drop on the editor also names a pad. Index 3 with
            // a draft id means the editor, index 3 alone means pad 3, and neither means the pads
            // view with pad -1.
            landing.place = landing.draftId.isNotEmpty() ? DropLanding::Place::padEditor
                            : landing.pad >= 0           ? DropLanding::Place::pad
                                                         : DropLanding::Place::pads;
            return std::tuple{dropId, landing};
        },
        [](Session& session, int64_t dropId, const DropLanding& landing)
        {
            const auto found = session.drops.find(dropId);
            if (found == session.drops.end())
                return Result::fail("Those files are no longer available. Drop them again.");
            // The files are copied out before the entry is erased, because erasing it invalidates
            // the iterator. A drop can be placed only once: the entry is gone even if the plan
            // then refuses the files.
            const std::vector<juce::File> files(found->second.begin(), found->second.end());
            session.drops.erase(found);
            return placeFiles(session, landing, files);
        });

    table.addFunction("getPresets", [](Session& session, const Arguments&, Completion complete)
                      { complete(listPresets(session)); });
    table.addFunction("getPresetSamples",
                      [](Session& session, const Arguments& arguments, Completion complete)
                      {
                          // The count is tested first, so the argument is looked at only when it
                          // exists.
                          if (arguments.size() != 1 || !isText(arguments[0], maxPresetId))
                              return complete("Invalid preset request.");
                          // The samples are read by the processor and answered through a callback,
                          // so the completion is wrapped by session.later, unlike that of
                          // getPresets, which has its answer at once.
                          presetSamples(session, arguments[0].toString(), session.later(std::move(complete)));
                      });
    table.addFunction(
        "armSampleDrag",
        [](Session& session, const Arguments& arguments, Completion complete)
        {
            // The arguments are the preset id, the pad and the export id. A wrong count leaves the
            // pad empty, which stops the test below before it reads the first or third argument.
            const auto pad = arguments.size() == 3 ? fields::padIndex(arguments[1]) : std::nullopt;
            if (!pad || !isText(arguments[0], maxPresetId) || !isText(arguments[2], maxExportId))
                return complete("Invalid sample export request.");
            // The values are copied into the callback because it is handed to the window and runs
            // after this function's arguments are gone. The session is held by reference and is
            // used only when the token shows that it still exists.
            armDrag(
                session,
                [&session, alive = std::weak_ptr<bool>(session.alive), presetId = arguments[0].toString(),
                 index = *pad, exportId = arguments[2].toString()](auto cancelled, auto ready)
                {
                    if (!alive.expired())
                        exportPresetSample(session, presetId, index, exportId, std::move(cancelled),
                                           std::move(ready));
                },
                std::move(complete), 0);
        });
}

} // namespace velto::commands
