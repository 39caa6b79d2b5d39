#include "bridge/EditorBridge.h"

#include "audio/ZeroCrossing.h"
#include "bridge/EditorFields.h"
#include "bridge/EditorViews.h"

#include "BuildSettings.h"
#include "storage/GenerationStorage.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <tuple>
#include <vector>

using namespace editorFields;

namespace
{
const juce::String invalidRequest("Invalid editor request.");
const juce::String pickerUnavailable("The preset picker is unavailable.");

juce::Result invalid()
{
    return juce::Result::fail(invalidRequest);
}

juce::String platformHost()
{
    return juce::URL(VELTO_STABILITY_PLATFORM_URL).getDomain();
}
} // namespace

EditorBridge::EditorBridge(VeltoPadsProcessor& processorToUse, const juce::File& presetFolderToUse,
                           std::shared_ptr<velto::UpdateChecker> updates)
    : processor(processorToUse), updateChecker(std::move(updates)), presetFolder(presetFolderToUse),
      gestures(processorToUse)
{
    processor.clearPadPeaks();
    processor.refreshCredits(false);
}

EditorBridge::~EditorBridge()
{
    // Hosts close editor windows at will; a paid generation must outlive the window, so the draft is
    // released, not discarded.
    processor.releasePadEdit(editingDraftId);
}

juce::File EditorBridge::presetDirectory()
{
    return velto::GenerationStorage::defaultDirectory().getChildFile("Presets");
}

//==============================================================================
juce::var EditorBridge::presets()
{
    presetFiles = presetFolder.findChildFiles(juce::File::findFiles, false, "*.veltokit",
                                              juce::File::FollowSymlinks::yes);

    const auto current = processor.view().presetFile;
    if (current != juce::File() && current.existsAsFile() && !presetFiles.contains(current))
        presetFiles.add(current);

    std::stable_sort(presetFiles.begin(), presetFiles.end(),
                     [](const juce::File& a, const juce::File& b)
                     {
                         const auto order = a.getFileNameWithoutExtension().compareNatural(
                             b.getFileNameWithoutExtension(), false);
                         return order != 0 ? order < 0 : a.getFullPathName() < b.getFullPathName();
                     });

    return EditorViews::presets(presetFiles, current);
}

namespace
{
// Only a file from the last listing, by exact full path.
std::optional<juce::File> listedFile(const juce::Array<juce::File>& files, const juce::String& id)
{
    for (const auto& file : files)
        if (file.getFullPathName() == id)
            return file;
    return std::nullopt;
}
} // namespace

void EditorBridge::presetSamples(const juce::String& presetId, std::function<void(juce::var)> callback)
{
    if (const auto file = listedFile(presetFiles, presetId))
        return processor.readPresetSamples(*file, [callback](const juce::Result& result, const auto& listing)
                                           { callback(EditorViews::presetSamples(result, listing)); });
    callback(juce::String("Preset not found. Refresh the preset list to try again."));
}

void EditorBridge::exportPresetSample(const juce::String& presetId, int pad, const juce::String& exportId,
                                      std::shared_ptr<std::atomic<bool>> cancelled,
                                      VeltoPadsProcessor::ExportCallback done)
{
    const auto file = listedFile(presetFiles, presetId);
    if (pad >= 0 && pad < velto::numPads && file)
        return processor.exportPresetSample(*file, pad, exportId, std::move(cancelled), std::move(done));
    done({}, "Sample not found. Refresh the preset list to try again.");
}

void EditorBridge::exportPreviewSample(const juce::var& request, std::shared_ptr<std::atomic<bool>> cancelled,
                                       VeltoPadsProcessor::ExportCallback done)
{
    Fields fields(request);
    const auto draftId = fields.draftId();
    const auto source = fields.choice("source", sampleSources);
    const auto revision = fields.integer("revision", 0, maxRevision);
    const auto startFrame = fields.frame("startFrame");
    const auto endFrame = fields.frame("endFrame", 1);
    if (!fields.isObject() || !fields.ok)
        return done({}, "Invalid sample export request.");
    processor.exportPreviewSample(draftId, source == SampleSource::generated, revision, startFrame, endFrame,
                                  std::move(cancelled), std::move(done));
}

juce::var EditorBridge::waveform(const juce::String& draftId, bool generated) const
{
    return EditorViews::waveform(processor.waveform(draftId, generated));
}

juce::var EditorBridge::zeroCrossing(const juce::String& draftId, bool generated, int64_t revision,
                                     int64_t frame) const
{
    const auto shown = processor.waveform(draftId, generated);
    if (!shown || shown->audio == nullptr || shown->revision != revision)
        return {};
    const auto reach = (int64_t)std::ceil(shown->audio->sampleRate * 0.02);
    return (juce::int64)velto::nearestZeroCrossing(shown->audio->audio, frame, reach);
}

juce::var EditorBridge::snapshot() const
{
    velto::UpdateChecker::State updates;
    if (updateChecker != nullptr)
        updates = updateChecker->state();
    else
        updates.loading = false;
    return EditorViews::state(processor.view(), updates, gestures.learningPad());
}

juce::var EditorBridge::meters() const
{
    return EditorViews::meters(processor.takeMeters(), processor.previewState());
}

juce::var EditorBridge::takePadOverviews()
{
    std::vector<std::pair<int, velto::PadOverview>> changed;
    for (int pad = 0; pad < velto::numPads; ++pad)
    {
        auto overview = processor.padOverview(pad);
        if (overview.revision == sentOverviews[(size_t)pad])
            continue;
        sentOverviews[(size_t)pad] = overview.revision;
        changed.emplace_back(pad, std::move(overview));
    }
    return changed.empty() ? juce::var() : EditorViews::padOverviews(changed);
}

juce::int64 EditorBridge::filesDropped(const juce::Array<juce::File>& files)
{
    const auto id = nextDropId++;
    drops[id] = files;
    while (drops.size() > 8)
        drops.erase(drops.begin());
    return id;
}

juce::var EditorBridge::learnPendingNote()
{
    const auto clash = gestures.learnPendingNote();
    return clash ? EditorViews::learnClash(clash->pad, clash->otherPad, clash->note) : juce::var();
}

namespace
{
struct Entry
{
    const char* type;
    std::function<juce::Result(EditorBridge&, Fields&)> run;
    // Commands whose outcome comes later answer through this instead.
    std::function<void(EditorBridge&, EditorBridge::Answer)> runLater = {};
};

// A command reads every field by its rules before anything happens, and its handler runs only when all of
// them held; the rules hand the handler the values they read, in order.
template <typename Rules, typename Handler> Entry command(const char* type, Rules rules, Handler handler)
{
    return {type, [rules, handler](EditorBridge& bridge, Fields& fields)
            {
                auto values = rules(fields);
                if (!fields.ok)
                    return invalid();
                return std::apply([&](auto&... value) { return handler(bridge, value...); }, values);
            }};
}

// A command without fields.
template <typename Handler> Entry command(const char* type, Handler handler)
{
    return {type, [handler](EditorBridge& bridge, Fields&) { return handler(bridge); }};
}

// A command without fields that answers once its outcome is known.
Entry commandLater(const char* type, std::function<void(EditorBridge&, EditorBridge::Answer)> handler)
{
    return {type, {}, std::move(handler)};
}
} // namespace

// The command table: each command's name, the rules of its fields, and its handler. A member of the bridge
// so the handlers reach its state.
struct EditorBridge::Commands
{
    static const std::vector<Entry>& table();
};

const std::vector<Entry>& EditorBridge::Commands::table()
{
    using juce::Result;

    const auto openUpdateLink = [](const char* type, bool download)
    {
        return command(type,
                       [download](EditorBridge& bridge)
                       {
                           if (bridge.updateChecker == nullptr)
                               return Result::ok();
                           const auto update = bridge.updateChecker->state().update;
                           const auto link = download ? update.downloadUrl : update.releaseNotesUrl;
                           if (link.isEmpty() || !bridge.openUrl)
                           {
                               bridge.updateChecker->reportOpenError();
                               return Result::ok();
                           }
                           bridge.openUrl(link,
                                          [checker = bridge.updateChecker](bool opened)
                                          {
                                              if (!opened)
                                                  checker->reportOpenError();
                                          });
                           return Result::ok();
                       });
    };

    // Opens an outside page or document and answers with its real outcome.
    const auto openOutside = [](const char* type,
                                std::function<void(EditorBridge::Opened)> EditorBridge::*opener,
                                juce::String failure)
    {
        return commandLater(type,
                            [opener, failure](EditorBridge& bridge, EditorBridge::Answer answer)
                            {
                                const auto& open = bridge.*opener;
                                if (!open)
                                    return answer(Result::fail(failure));
                                open(bridge.answerOpened(std::move(answer), failure));
                            });
    };

    const auto playNote = [](const char* type, bool on)
    {
        return command(
            type, [](Fields& f) { return std::tuple{f.note()}; },
            [on](EditorBridge& bridge, int note)
            {
                // A release sounds nothing: pads play their samples out.
                if (on)
                    bridge.processor.playNote(note);
                return Result::ok();
            });
    };

    // The master volume has no index or control.
    using Phase = EditorGestures::Phase;
    const auto mix = [](const char* type, bool master, Phase phase)
    {
        return command(
            type,
            [master, phase](Fields& f)
            {
                int index = 0;
                auto control = velto::PadControl::gainDb;
                if (!master)
                {
                    index = f.padIndex();
                    control = f.choice("control", padControls);
                }
                float value = 0.0f;
                if (phase == Phase::value)
                {
                    if (control == velto::PadControl::gainDb)
                        value = (float)f.number("value", velto::limits::minGainDb, velto::limits::maxGainDb);
                    else if (control == velto::PadControl::pan)
                        value = (float)f.number("value", -1.0, 1.0);
                    else if (control == velto::PadControl::tune)
                        value = (float)f.number("value", velto::limits::minTune, velto::limits::maxTune);
                    else if (control == velto::PadControl::decay)
                        value =
                            (float)velto::decayFromControl(f.number("value", 0.0, velto::limits::maxDecayMs));
                    else
                        value = f.boolean("value") ? 1.0f : 0.0f;
                }
                return std::tuple{index, control, value};
            },
            [master, phase](EditorBridge& bridge, int index, velto::PadControl control, float value)
            {
                if (master)
                    bridge.gestures.master(phase, value);
                else
                    bridge.gestures.pad(index, control, phase, value);
                return Result::ok();
            });
    };

    const auto replaceKit = [](const char* type, bool open)
    {
        return command(
            type,
            [open](Fields& f)
            {
                std::optional<juce::String> preset;
                if (open && f.has("preset"))
                    preset = f.text("preset", maxPresetId);
                const auto confirmed = f.get("confirmed");
                return std::tuple{preset, confirmed.isBool() && (bool)confirmed};
            },
            [open](EditorBridge& bridge, const std::optional<juce::String>& preset, bool confirmed)
            {
                std::optional<juce::File> file;
                if (preset)
                {
                    file = listedFile(bridge.presetFiles, *preset);
                    if (!file)
                        return Result::fail("Preset not found. Reopen the kit menu to refresh it.");
                }

                if (bridge.processor.view().replacementNeedsConfirmation() && !confirmed)
                    return Result::fail("Confirm replacement of the current kit first.");

                // Checked before learning is ended, so a refused command changes nothing.
                if (open && !file && !bridge.choosePreset)
                    return Result::fail(pickerUnavailable);

                bridge.gestures.stopLearning();
                if (!open)
                    bridge.processor.newKit();
                else if (file)
                    bridge.processor.loadPreset(*file);
                else
                    bridge.choosePreset();
                return Result::ok();
            });
    };

    static const std::vector<Entry> entries{
        command("editorReady",
                [](EditorBridge& bridge)
                {
                    if (bridge.ready)
                        return Result::ok();
                    bridge.ready = true;
                    bridge.processor.editorReady();
                    if (bridge.updateChecker == nullptr)
                        bridge.updateChecker = velto::UpdateChecker::configured();
                    if (bridge.updateChecker != nullptr)
                        bridge.updateChecker->check(false);
                    return Result::ok();
                }),
        command("checkForUpdates",
                [](EditorBridge& bridge)
                {
                    if (bridge.updateChecker != nullptr)
                        bridge.updateChecker->check(true);
                    return Result::ok();
                }),
        command(
            "setAutomaticUpdateChecks", [](Fields& f) { return std::tuple{f.boolean("enabled")}; },
            [](EditorBridge& bridge, bool enabled)
            {
                if (bridge.updateChecker != nullptr)
                    bridge.updateChecker->setEnabled(enabled);
                return Result::ok();
            }),
        openUpdateLink("openUpdateDownload", true),
        openUpdateLink("openUpdateNotes", false),
        command(
            "setAnalyticsEnabled", [](Fields& f) { return std::tuple{f.boolean("enabled")}; },
            [](EditorBridge& bridge, bool enabled)
            {
                bridge.processor.setAnalyticsEnabled(enabled);
                return Result::ok();
            }),
        command(
            "tourAnalytics",
            [](Fields& f) {
                return std::tuple{f.choice("event", tourEvents), f.boolean("replay")};
            },
            [](EditorBridge& bridge, TourEvent event, bool replay)
            {
                if (!bridge.ready)
                    return invalid();

                velto::Analytics::Details details;
                if (event == TourEvent::started)
                {
                    if (bridge.tourActive)
                        return Result::ok();
                    bridge.tourActive = true;
                    bridge.tourReplay = replay;
                    details.replay = bridge.tourReplay;
                    bridge.processor.trackAnalytics(velto::Analytics::tourStarted, details);
                    return Result::ok();
                }
                if (!bridge.tourActive)
                    return Result::ok();
                bridge.tourActive = false;
                details.replay = bridge.tourReplay; // the replay flag of the start, not of this event
                if (event == TourEvent::completed)
                    bridge.processor.trackAnalytics(velto::Analytics::tourCompleted, details);
                else if (event == TourEvent::dismissed)
                    bridge.processor.trackAnalytics(velto::Analytics::tourDismissed, details);
                return Result::ok();
            }),
        command(
            "beginPadEdit",
            [](Fields& f) {
                return std::tuple{f.draftId(), f.padIndex()};
            },
            [](EditorBridge& bridge, const juce::String& draftId, int index)
            {
                bridge.editingDraftId = draftId;
                bridge.processor.beginPadEdit(index, draftId);
                return Result::ok();
            }),
        command(
            "discardPadEdit", [](Fields& f) { return std::tuple{f.draftId()}; },
            [](EditorBridge& bridge, const juce::String& draftId)
            {
                bridge.processor.discardPadEdit(draftId);
                return Result::ok();
            }),
        command(
            "discardTake", [](Fields& f) { return std::tuple{f.draftId()}; },
            [](EditorBridge& bridge, const juce::String& draftId)
            {
                bridge.processor.discardPadTake(draftId);
                return Result::ok();
            }),
        command(
            "generatePreview",
            [](Fields& f)
            {
                return std::tuple{f.draftId(), f.trackType("trackType"), f.text("prompt", maxPrompt),
                                  f.integer("seconds", 1, 30)};
            },
            [](EditorBridge& bridge, const juce::String& draftId, velto::TrackType trackType,
               const juce::String& prompt, int64_t seconds)
            {
                bridge.processor.generatePreview(draftId, prompt, (double)seconds, trackType);
                return Result::ok();
            }),
        command(
            "loadAudioFile",
            [](Fields& f) {
                return std::tuple{f.draftId(), f.padIndex()};
            },
            [](EditorBridge& bridge, const juce::String& draftId, int index)
            {
                // Only the open draft of that pad; the path never passes through the page.
                const auto view = bridge.processor.view();
                if (view.draft.id != draftId || view.draft.index != index)
                    return Result::fail("This pad editor has closed. Open the pad again to load a file.");
                if (!bridge.chooseAudioFile)
                    return Result::fail("The file dialog is unavailable.");
                auto& processor = bridge.processor;
                bridge.chooseAudioFile(
                    [&processor, draftId, index,
                     alive = std::weak_ptr<bool>(bridge.alive)](const juce::File& file)
                    {
                        if (!alive.expired())
                            processor.importPadCandidate(index, draftId, file);
                    });
                return Result::ok();
            }),
        command(
            "previewPresetSample",
            [](Fields& f)
            {
                const auto action = f.choice("action", previewActions);
                f.require(action == velto::PreviewAction::play || action == velto::PreviewAction::stop);
                return std::tuple{f.text("preset", maxPresetId, true), f.padIndex(), action};
            },
            [](EditorBridge& bridge, const juce::String& preset, int index, velto::PreviewAction action)
            {
                const auto file = listedFile(bridge.presetFiles, preset);
                if (!file)
                    return Result::fail("Sample not found. Refresh the preset list to try again.");
                bridge.processor.previewPresetSample(*file, index, action == velto::PreviewAction::play);
                return Result::ok();
            }),
        command(
            "loadPresetSample",
            [](Fields& f)
            {
                return std::tuple{f.text("preset", maxPresetId, true), f.padIndex(),
                                  (int)f.integer("pad", 0, velto::numPads - 1)};
            },
            [](EditorBridge& bridge, const juce::String& preset, int index, int pad)
            {
                const auto file = listedFile(bridge.presetFiles, preset);
                if (!file)
                    return Result::fail("Sample not found. Refresh the preset list to try again.");
                return bridge.processor.loadPresetSample(*file, index, pad);
            }),
        command(
            "placeDrop",
            [](Fields& f)
            {
                // Where the files landed: the open pad editor (draftId and its pad), one pad (index), or the
                // pads view as a whole (neither).
                const auto dropId = f.integer("dropId", 1, std::numeric_limits<int32_t>::max());
                const auto index = f.has("index") ? f.padIndex() : -1;
                const auto draftId = f.has("draftId") ? f.draftId() : juce::String();
                f.require(draftId.isEmpty() || index >= 0);
                return std::tuple{dropId, index, draftId};
            },
            [](EditorBridge& bridge, int64_t dropId, int index, const juce::String& draftId)
            {
                const auto found = bridge.drops.find(dropId);
                if (found == bridge.drops.end())
                    return Result::fail("Those files are no longer available. Drop them again.");
                std::vector<juce::File> files(found->second.begin(), found->second.end());
                bridge.drops.erase(found);
                auto& processor = bridge.processor;
                if (draftId.isNotEmpty())
                {
                    const auto view = processor.view();
                    if (view.draft.id != draftId || view.draft.index != index)
                        return Result::fail("This pad editor has closed. Open the pad again to load a file.");
                    if (files.size() > 1)
                        return Result::fail("Drop one file on the pad editor.");
                    processor.importPadCandidate(index, draftId, files.front());
                    return Result::ok();
                }
                // One file on a pad with a sample becomes that pad's candidate, so nothing is replaced until
                // the user saves; on an empty pad it loads at once; several fill the empty pads in order.
                if (files.size() == 1 && index >= 0 && processor.view().populated[(size_t)index])
                {
                    processor.importPadCandidate(index, {}, files.front());
                    return Result::ok();
                }
                if (files.size() == 1 && index < 0)
                {
                    const auto view = processor.view();
                    for (int pad = 0; pad < velto::numPads && index < 0; ++pad)
                        if (!view.populated[(size_t)pad])
                            index = pad;
                    if (index < 0)
                        return Result::fail(
                            "Every pad has a sample. Drop the file on a pad to replace its sample.");
                }
                processor.importOntoEmptyPads(files, std::max(index, 0));
                return Result::ok();
            }),
        command(
            "savePadDraft",
            [](Fields& f)
            {
                const auto draftId = f.draftId();
                const auto section = f.choice("section", saveSections);
                velto::Pad pad;
                if (section == velto::SaveSection::configure || section == velto::SaveSection::newSample)
                {
                    pad.title = f.text("title", maxTitle);
                    pad.note = f.note();
                    pad.monophonic = f.boolean("monophonic");
                }
                if (section == velto::SaveSection::trim || section == velto::SaveSection::newSample)
                {
                    // The range of the layer the draft shows, carried by the request's one layer.
                    pad.layers.resize(1);
                    pad.layers.front().trimStartFrame = f.frame("trimStartFrame");
                    pad.layers.front().trimEndFrame = f.frame("trimEndFrame");
                }
                return std::tuple{draftId, section, pad};
            },
            [](EditorBridge& bridge, const juce::String& draftId, velto::SaveSection section,
               const velto::Pad& pad)
            {
                bridge.processor.savePadDraft(draftId, section, pad);
                return Result::ok();
            }),
        command(
            "preview",
            [](Fields& f)
            {
                return std::tuple{f.draftId(),
                                  f.choice("source", sampleSources),
                                  f.choice("action", previewActions),
                                  f.integer("revision", 0, maxRevision),
                                  f.frame("startFrame"),
                                  f.frame("endFrame"),
                                  f.has("positionFrame") ? (double)f.frame("positionFrame") : -1.0};
            },
            [](EditorBridge& bridge, const juce::String& draftId, SampleSource source,
               velto::PreviewAction action, int64_t revision, int64_t startFrame, int64_t endFrame,
               double position)
            {
                bridge.processor.preview(draftId, source == SampleSource::generated, revision, action,
                                         startFrame, endFrame, position);
                return Result::ok();
            }),
        command(
            "trigger", [](Fields& f) { return std::tuple{f.padIndex()}; },
            [](EditorBridge& bridge, int index)
            {
                bridge.processor.triggerPad(index);
                return Result::ok();
            }),
        command(
            "mapNote",
            [](Fields& f) {
                return std::tuple{f.padIndex(), f.note()};
            },
            [](EditorBridge& bridge, int index, int note)
            {
                auto pad = bridge.processor.view().kit.pads[(size_t)index];
                pad.note = note;
                bridge.processor.editPad(index, pad);
                return Result::ok();
            }),
        command(
            "padShape",
            [](Fields& f)
            {
                velto::Pad shape;
                shape.attackMs = f.number("attackMs", 0.0, velto::limits::maxAttackMs);
                shape.reverse = f.boolean("reverse");
                shape.chokeGroup = (int)f.integer("chokeGroup", 0, velto::limits::maxChokeGroup);
                shape.velocity = f.number("velocity", 0.0, 1.0);
                shape.output = (int)f.integer("output", 0, velto::limits::maxOutput);
                return std::tuple{f.padIndex(), shape};
            },
            [](EditorBridge& bridge, int index, const velto::Pad& shape)
            {
                auto pad = bridge.processor.view().kit.pads[(size_t)index];
                pad.attackMs = shape.attackMs;
                pad.reverse = shape.reverse;
                pad.chokeGroup = shape.chokeGroup;
                pad.velocity = shape.velocity;
                pad.output = shape.output;
                bridge.processor.editPad(index, pad);
                return Result::ok();
            }),
        command(
            "connect",
            [](Fields& f) {
                return std::tuple{f.text("key", maxKey), f.boolean("remember")};
            },
            [](EditorBridge& bridge, const juce::String& key, bool remember)
            {
                bridge.processor.connect(key, remember);
                return Result::ok();
            }),
        command("disconnect",
                [](EditorBridge& bridge)
                {
                    bridge.processor.disconnect();
                    return Result::ok();
                }),
        command("refreshCredits",
                [](EditorBridge& bridge)
                {
                    bridge.processor.refreshCredits(false);
                    return Result::ok();
                }),
        openOutside("openStabilityPlatform", &EditorBridge::openStabilityPlatform,
                    "Could not open " + platformHost() + " in your browser."),
        openOutside("openDocumentation", &EditorBridge::openDocumentation,
                    "Could not open the Velto! Rivo documentation in your browser."),
        openOutside("openThirdPartyLicenses", &EditorBridge::openThirdPartyLicenses,
                    "Could not open the bundled third-party licenses."),
        command("refreshGenerationSettings",
                [](EditorBridge& bridge)
                {
                    bridge.processor.refreshGenerationSettings();
                    return Result::ok();
                }),
        command(
            "setKeepRejectedGenerations", [](Fields& f) { return std::tuple{f.boolean("keep")}; },
            [](EditorBridge& bridge, bool keep)
            {
                bridge.processor.setKeepRejectedGenerations(keep);
                return Result::ok();
            }),
        commandLater("openRejectedGenerationsFolder", [](EditorBridge& bridge, EditorBridge::Answer answer)
                     { bridge.openDataFolder(true, std::move(answer)); }),
        commandLater("openExportsFolder", [](EditorBridge& bridge, EditorBridge::Answer answer)
                     { bridge.openDataFolder(false, std::move(answer)); }),
        command("cancel",
                [](EditorBridge& bridge)
                {
                    bridge.processor.cancelGeneration();
                    return Result::ok();
                }),
        command("resume",
                [](EditorBridge& bridge)
                {
                    bridge.processor.resumeGeneration();
                    return Result::ok();
                }),
        command(
            "learn", [](Fields& f) { return std::tuple{(int)f.integer("index", -1, velto::numPads - 1)}; },
            [](EditorBridge& bridge, int index)
            {
                bridge.gestures.learn(index);
                return Result::ok();
            }),
        playNote("noteOn", true),
        playNote("noteOff", false),
        mix("mixStart", false, Phase::start),
        mix("mixEnd", false, Phase::end),
        mix("mix", false, Phase::value),
        mix("gainStart", true, Phase::start),
        mix("gainEnd", true, Phase::end),
        mix("gain", true, Phase::value),
        replaceKit("newKit", false),
        replaceKit("openPreset", true),
        command(
            "savePreset",
            [](Fields& f)
            {
                const auto title = f.text("title", maxTitle);
                const auto description = f.text("description", maxDescription);
                const auto saveAs = f.boolean("saveAs");
                f.require(title.trim().isNotEmpty());
                return std::tuple{title, description, saveAs};
            },
            [](EditorBridge& bridge, const juce::String& title, const juce::String& description, bool saveAs)
            {
                if (!bridge.savePreset)
                    return Result::fail(pickerUnavailable);
                bridge.savePreset(title, description, saveAs);
                return Result::ok();
            }),
    };
    return entries;
}

juce::StringArray EditorBridge::commandTypes()
{
    juce::StringArray types;
    for (const auto& entry : Commands::table())
        types.add(entry.type);
    return types;
}

void EditorBridge::dispatch(const juce::var& command, Answer answer)
{
    Fields fields(command);
    const auto typeValue = fields.get("type");
    if (!fields.isObject() || !typeValue.isString())
        return answer(invalid());
    const auto type = typeValue.toString();
    for (const auto& entry : Commands::table())
        if (type == entry.type)
        {
            if (entry.runLater)
                return entry.runLater(*this, std::move(answer));
            return answer(entry.run(*this, fields));
        }
    answer(invalid());
}

juce::Result EditorBridge::dispatch(const juce::var& command)
{
    auto result = juce::Result::ok();
    dispatch(command, [&result](const juce::Result& answered) { result = answered; });
    return result;
}

EditorBridge::Opened EditorBridge::answerOpened(Answer answer, const juce::String& failure) const
{
    return [answer = std::move(answer), failure, alive = std::weak_ptr<bool>(alive)](bool opened)
    {
        if (!alive.expired())
            answer(opened ? juce::Result::ok() : juce::Result::fail(failure));
    };
}

void EditorBridge::openDataFolder(bool outtakes, Answer answer)
{
    const juce::String failure =
        outtakes ? "Could not open the outtakes folder." : "Could not open the exports folder.";
    if (!openFolder)
        return answer(juce::Result::fail("The folder action is unavailable."));
    auto folderReady = [this, answer = std::move(answer), failure,
                        alive = std::weak_ptr<bool>(alive)](const juce::File& folder)
    {
        if (alive.expired())
            return;
        if (folder == juce::File())
            return answer(juce::Result::fail(failure));
        openFolder(folder, answerOpened(answer, failure));
    };
    if (outtakes)
        processor.openRejectedGenerationsFolder(std::move(folderReady));
    else
        processor.openExportsFolder(std::move(folderReady));
}
