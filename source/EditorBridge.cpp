#include "EditorBridge.h"

#include "BuildSettings.h"
#include "GenerationStorage.h"

#include <cmath>
#include <optional>

namespace
{
const juce::String invalidRequest("Invalid editor request.");
const juce::String pickerUnavailable("The preset picker is unavailable.");

constexpr int maxDraftId = 128;
// Text limits are the model's and the client's own, so the page is held to exactly what they accept.
constexpr int maxPrompt = velto::limits::maxPromptLength;
constexpr int maxTitle = velto::limits::maxTitleLength;
constexpr int maxDescription = velto::limits::maxDescriptionLength;
constexpr int maxKey = velto::StabilityClient::maxKeyLength;
constexpr int maxPresetId = 4096;
constexpr int64_t maxFrame = 5800000;
constexpr int64_t maxRevision = 2147483647;

const char* const controlNames[] = {"gainDb", "pan", "mute", "solo"};

// The field rules for values that arrive from the page. Each reader marks the set as failed instead of
// returning early, so a command reads all its fields and acts only when `ok` is still set.
class Fields
{
public:
    explicit Fields(const juce::var& value) : object(value.isArray() ? nullptr : value.getDynamicObject()) {}

    bool isObject() const { return object != nullptr; }
    bool has(const char* name) const { return object != nullptr && object->hasProperty(name); }
    juce::var get(const char* name) const
    {
        return object != nullptr ? object->getProperty(name) : juce::var();
    }

    // A string of at most `max` code points (counted only up to max + 1, so a huge text costs no more).
    juce::String text(const char* name, int max, bool nonEmpty = false)
    {
        const auto value = get(name);
        if (!value.isString())
            return fail<juce::String>();
        auto result = value.toString();
        if (result.getCharPointer().lengthUpTo((size_t)max + 1) > (size_t)max ||
            (nonEmpty && result.isEmpty()))
            return fail<juce::String>();
        return result;
    }

    // An int, 64-bit int or double that is finite, whole and within lo..hi; numeric strings fail.
    int64_t integer(const char* name, int64_t lo, int64_t hi)
    {
        const auto value = get(name);
        if (value.isInt() || value.isInt64())
        {
            const auto whole = (int64_t)(juce::int64)value;
            return whole >= lo && whole <= hi ? whole : fail<int64_t>();
        }
        if (!value.isDouble())
            return fail<int64_t>();
        const auto real = (double)value;
        if (!std::isfinite(real) || real < (double)lo || real > (double)hi || std::floor(real) != real)
            return fail<int64_t>();
        return (int64_t)real;
    }

    double number(const char* name, double lo, double hi)
    {
        const auto value = get(name);
        if (!value.isInt() && !value.isInt64() && !value.isDouble())
            return fail<double>();
        const auto real = (double)value;
        return std::isfinite(real) && real >= lo && real <= hi ? real : fail<double>();
    }

    bool boolean(const char* name)
    {
        const auto value = get(name);
        return value.isBool() ? (bool)value : fail<bool>();
    }

    // One of the listed strings, letter case included.
    juce::String choice(const char* name, std::initializer_list<const char*> values)
    {
        const auto value = get(name);
        if (value.isString())
            for (const auto* candidate : values)
                if (value.toString() == candidate)
                    return candidate;
        return fail<juce::String>();
    }

    bool ok = true;

private:
    template <typename Value> Value fail()
    {
        ok = false;
        return {};
    }

    juce::DynamicObject* object;
};

juce::Result invalid()
{
    return juce::Result::fail(invalidRequest);
}

juce::String platformHost()
{
    return juce::URL(VELTO_STABILITY_PLATFORM_URL).getDomain();
}

juce::var object(juce::DynamicObject* made)
{
    return juce::var(made);
}

// Property names of the state object, made once: the snapshot is rebuilt ten times a second.
struct Keys
{
    const juce::Identifier appVersion{"appVersion"}, updates{"updates"}, enabled{"enabled"},
        loading{"loading"}, checking{"checking"}, checked{"checked"}, version{"version"},
        requirements{"requirements"}, error{"error"}, settingsError{"settingsError"}, title{"title"},
        description{"description"}, gainDb{"gainDb"}, status{"status"}, statusType{"statusType"},
        statusId{"statusId"}, presetSaveId{"presetSaveId"}, hasPreset{"hasPreset"}, connected{"connected"},
        credits{"credits"}, creditsLoading{"creditsLoading"}, creditsError{"creditsError"},
        keepRejectedGenerations{"keepRejectedGenerations"}, generationStorageError{"generationStorageError"},
        analyticsEnabled{"analyticsEnabled"}, analyticsLoading{"analyticsLoading"},
        analyticsError{"analyticsError"}, busy{"busy"}, dirty{"dirty"}, canResume{"canResume"},
        learningPad{"learningPad"}, generationPad{"generationPad"}, draft{"draft"}, id{"id"}, index{"index"},
        revision{"revision"}, trackType{"trackType"}, generated{"generated"}, saving{"saving"},
        saved{"saved"}, audioReady{"audioReady"}, pads{"pads"}, prompt{"prompt"}, note{"note"},
        seconds{"seconds"}, monophonic{"monophonic"}, pan{"pan"}, mute{"mute"}, solo{"solo"},
        trimStartFrame{"trimStartFrame"}, trimEndFrame{"trimEndFrame"}, populated{"populated"},
        peaks{"peaks"}, hits{"hits"}, padPeaks{"padPeaks"}, preview{"preview"};
};

const Keys& keys()
{
    static const Keys instance;
    return instance;
}
} // namespace

EditorBridge::EditorBridge(VeltoPadsProcessor& processorToUse, const juce::File& presetFolderToUse,
                           std::shared_ptr<velto::UpdateChecker> updates)
    : processor(processorToUse), updateChecker(std::move(updates)), presetFolder(presetFolderToUse)
{
    processor.keyboardState.addListener(this);
    processor.engine.clearPadPeaks();
    processor.refreshCredits(false);
}

EditorBridge::~EditorBridge()
{
    // Hosts close editor windows at will; a paid generation must outlive the window, so the draft is
    // released, not discarded.
    processor.releasePadEdit(editingDraftId);
    processor.keyboardState.allNotesOff(1);
    processor.keyboardState.removeListener(this);

    // A host must never be left with a touch that never ends.
    if (masterGesture)
        gesture("masterGainDb", masterGesture, 2, 0.0f);
    for (int pad = 0; pad < velto::numPads; ++pad)
        for (int control = 0; control < 4; ++control)
            if (mixGestures[(size_t)pad][(size_t)control])
                gesture(velto::padParameterId(pad, control), mixGestures[(size_t)pad][(size_t)control], 2,
                        0.0f);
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

    juce::Array<juce::var> list;
    for (const auto& file : presetFiles)
    {
        auto* entry = new juce::DynamicObject();
        entry->setProperty("id", file.getFullPathName());
        entry->setProperty("title", file.getFileNameWithoutExtension());
        entry->setProperty("current", file == current);
        list.add(object(entry));
    }
    return list;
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
        return processor.readPresetSamples(*file, std::move(callback));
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
    const auto draftId = fields.text("draftId", maxDraftId, true);
    const auto source = fields.choice("source", {"saved", "generated"});
    const auto revision = fields.integer("revision", 0, maxRevision);
    const auto startFrame = fields.integer("startFrame", 0, maxFrame);
    const auto endFrame = fields.integer("endFrame", 1, maxFrame);
    if (!fields.isObject() || !fields.ok)
        return done({}, "Invalid sample export request.");
    processor.exportPreviewSample(draftId, source == "generated", revision, startFrame, endFrame,
                                  std::move(cancelled), std::move(done));
}

juce::var EditorBridge::waveform(const juce::String& draftId, bool generated) const
{
    return processor.waveform(draftId, generated);
}

//==============================================================================
juce::var EditorBridge::snapshot() const
{
    const auto& k = keys();
    const auto view = processor.view();

    auto* updates = new juce::DynamicObject();
    {
        velto::UpdateChecker::State state;
        if (updateChecker != nullptr)
            state = updateChecker->state();
        else
            state.loading = false;
        updates->setProperty(k.enabled, state.enabled);
        updates->setProperty(k.loading, state.loading);
        updates->setProperty(k.checking, state.checking);
        updates->setProperty(k.checked, state.checked);
        updates->setProperty(k.version, state.update.version);
        updates->setProperty(k.requirements, state.update.requirements);
        updates->setProperty(k.error, state.error);
        updates->setProperty(k.settingsError, state.settingsError);
    }

    auto* root = new juce::DynamicObject();
    root->setProperty(k.appVersion, JucePlugin_VersionString);
    root->setProperty(k.updates, object(updates));
    root->setProperty(k.title, view.kit.title);
    root->setProperty(k.description, view.kit.description);
    root->setProperty(k.gainDb, (double)view.kit.gainDb);
    root->setProperty(k.status, view.status);
    root->setProperty(k.statusType, view.statusType);
    root->setProperty(k.statusId, (juce::int64)view.statusId);
    root->setProperty(k.presetSaveId, (juce::int64)view.presetSaveId);
    root->setProperty(k.hasPreset, view.presetFile != juce::File());
    root->setProperty(k.connected, view.connected);
    root->setProperty(k.credits, view.credits ? juce::var(*view.credits) : juce::var());
    root->setProperty(k.creditsLoading, view.creditsLoading);
    root->setProperty(k.creditsError, view.creditsError);
    root->setProperty(k.keepRejectedGenerations, view.keepRejectedGenerations);
    root->setProperty(k.generationStorageError, view.generationStorageError);
    root->setProperty(k.analyticsEnabled, view.analyticsEnabled);
    root->setProperty(k.analyticsLoading, view.analyticsLoading);
    root->setProperty(k.analyticsError, view.analyticsError);
    root->setProperty(k.busy, view.busy);
    root->setProperty(k.dirty, view.dirty);
    root->setProperty(k.canResume, view.canResume);
    root->setProperty(k.learningPad, learningPad);
    root->setProperty(k.generationPad, view.generationPad);

    juce::var draft;
    if (view.draft.id.isNotEmpty())
    {
        auto* d = new juce::DynamicObject();
        d->setProperty(k.id, view.draft.id);
        d->setProperty(k.index, view.draft.index);
        d->setProperty(k.revision, (juce::int64)view.draft.revision);
        d->setProperty(k.trackType, velto::trackTypeName(view.draft.trackType));
        d->setProperty(k.generated, view.draft.generated);
        d->setProperty(k.saving, view.draft.saving);
        d->setProperty(k.saved, view.draft.saved);
        d->setProperty(k.audioReady, view.draft.audioReady);
        draft = object(d);
    }
    root->setProperty(k.draft, draft);

    juce::Array<juce::var> pads;
    pads.ensureStorageAllocated(velto::numPads);
    for (size_t i = 0; i < (size_t)velto::numPads; ++i)
    {
        const auto& pad = view.kit.pads[i];
        auto* p = new juce::DynamicObject();
        p->setProperty(k.title, pad.title);
        p->setProperty(k.prompt, pad.prompt);
        p->setProperty(k.trackType, velto::trackTypeName(pad.trackType));
        p->setProperty(k.note, pad.note);
        p->setProperty(k.seconds, pad.seconds);
        p->setProperty(k.monophonic, pad.monophonic);
        p->setProperty(k.gainDb, (double)pad.gainDb);
        p->setProperty(k.pan, (double)pad.pan);
        p->setProperty(k.mute, pad.mute);
        p->setProperty(k.solo, pad.solo);
        p->setProperty(k.trimStartFrame, (juce::int64)pad.trimStartFrame);
        p->setProperty(k.trimEndFrame, (juce::int64)pad.trimEndFrame);
        p->setProperty(k.populated, view.populated[i]);
        pads.add(object(p));
    }
    root->setProperty(k.pads, pads);
    return object(root);
}

juce::var EditorBridge::meters() const
{
    const auto& k = keys();
    auto& engine = processor.engine;

    juce::Array<juce::var> peaks{(double)engine.masterPeaks[0].load(), (double)engine.masterPeaks[1].load()};

    juce::Array<juce::var> hits, padPeaks;
    hits.ensureStorageAllocated(velto::numPads);
    padPeaks.ensureStorageAllocated(velto::numPads);
    for (size_t pad = 0; pad < (size_t)velto::numPads; ++pad)
    {
        hits.add(engine.padHits[pad].load());
        // Exchanged, never stored: a peak the audio thread raises meanwhile is reported next time.
        padPeaks.add(juce::Array<juce::var>{(double)engine.padPeaks[pad][0].exchange(0.0f),
                                            (double)engine.padPeaks[pad][1].exchange(0.0f)});
    }

    auto* root = new juce::DynamicObject();
    root->setProperty(k.peaks, peaks);
    root->setProperty(k.hits, hits);
    root->setProperty(k.padPeaks, padPeaks);
    root->setProperty(k.preview, processor.previewState());
    return object(root);
}

//==============================================================================
void EditorBridge::learnPendingNote()
{
    const int note = processor.engine.lastNote.exchange(-1);
    if (learningPad < 0 || note < 0)
        return;

    auto pad = processor.view().kit.pads[(size_t)learningPad];
    pad.note = note;
    processor.editPad(learningPad, pad);
    learningPad = -1;
}

void EditorBridge::handleNoteOn(juce::MidiKeyboardState*, int, int note, float)
{
    processor.engine.lastNote = note;
    const auto view = processor.view();
    for (int pad = 0; pad < velto::numPads; ++pad)
        if (view.kit.pads[(size_t)pad].note == note)
            processor.engine.trigger(pad);
}

void EditorBridge::handleNoteOff(juce::MidiKeyboardState*, int, int, float) {}

//==============================================================================
// Phases: 0 start, 1 value, 2 end.
void EditorBridge::gesture(const juce::String& parameterId, bool& open, int phase, float value)
{
    auto* parameter = processor.parameters.getParameter(parameterId);
    if (parameter == nullptr)
        return;

    if (phase == 0)
    {
        if (!open)
            parameter->beginChangeGesture();
        open = true;
        return;
    }
    if (phase == 2)
    {
        if (open)
            parameter->endChangeGesture();
        open = false;
        return;
    }

    // A value outside a start/end pair is a complete touch of its own.
    const bool alone = !open;
    if (alone)
        parameter->beginChangeGesture();
    parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
    if (alone)
        parameter->endChangeGesture();
}

juce::Result EditorBridge::mixCommand(const juce::String& type, const juce::var& command)
{
    Fields fields(command);
    const bool master = type.startsWith("gain");
    const int phase = type.endsWith("Start") ? 0 : type.endsWith("End") ? 2 : 1;

    int index = 0, control = 0;
    if (!master)
    {
        index = (int)fields.integer("index", 0, velto::numPads - 1);
        const auto name = fields.choice("control", {"gainDb", "pan", "mute", "solo"});
        for (int i = 0; i < 4; ++i)
            if (name == controlNames[i])
                control = i;
    }

    float value = 0.0f;
    if (phase == 1)
    {
        if (master || control == 0)
            value = (float)fields.number("value", velto::limits::minGainDb, velto::limits::maxGainDb);
        else if (control == 1)
            value = (float)fields.number("value", -1.0, 1.0);
        else
            value = fields.boolean("value") ? 1.0f : 0.0f;
    }
    if (!fields.ok)
        return invalid();

    if (master)
        gesture("masterGainDb", masterGesture, phase, value);
    else
        gesture(velto::padParameterId(index, control), mixGestures[(size_t)index][(size_t)control], phase,
                value);
    return juce::Result::ok();
}

juce::Result EditorBridge::replaceKit(const juce::var& command, bool open)
{
    Fields fields(command);
    std::optional<juce::File> file;
    if (open && fields.has("preset"))
    {
        const auto id = fields.text("preset", maxPresetId);
        if (!fields.ok)
            return invalid();
        file = listedFile(presetFiles, id);
        if (!file)
            return juce::Result::fail("Preset not found. Reopen the kit menu to refresh it.");
    }

    const auto view = processor.view();
    if (view.dirty || view.busy || view.canResume || view.draft.generated)
    {
        const auto confirmed = fields.get("confirmed");
        if (!(confirmed.isBool() && (bool)confirmed))
            return juce::Result::fail("Confirm replacement of the current kit first.");
    }

    // Checked before learning is ended, so a refused command changes nothing.
    if (open && !file && !choosePreset)
        return juce::Result::fail(pickerUnavailable);

    learningPad = -1;
    if (!open)
        processor.newKit();
    else if (file)
        processor.loadPreset(*file);
    else
        choosePreset();
    return juce::Result::ok();
}

juce::Result EditorBridge::dispatch(const juce::var& command)
{
    Fields fields(command);
    const auto typeValue = fields.get("type");
    if (!fields.isObject() || !typeValue.isString())
        return invalid();
    const auto type = typeValue.toString();
    const auto ok = juce::Result::ok();

    if (type == "editorReady")
    {
        if (ready)
            return ok;
        ready = true;
        processor.editorReady();
        if (updateChecker == nullptr)
            updateChecker = velto::UpdateChecker::configured();
        if (updateChecker != nullptr)
            updateChecker->check(false);
        return ok;
    }
    if (type == "checkForUpdates")
    {
        if (updateChecker != nullptr)
            updateChecker->check(true);
        return ok;
    }
    if (type == "setAutomaticUpdateChecks")
    {
        const auto enabled = fields.boolean("enabled");
        if (!fields.ok)
            return invalid();
        if (updateChecker != nullptr)
            updateChecker->setEnabled(enabled);
        return ok;
    }
    if (type == "openUpdateDownload" || type == "openUpdateNotes")
    {
        if (updateChecker == nullptr)
            return ok;
        const auto update = updateChecker->state().update;
        const auto link = type == "openUpdateDownload" ? update.downloadUrl : update.releaseNotesUrl;
        if (link.isEmpty() || !openUrl || !openUrl(link))
            updateChecker->reportOpenError();
        return ok;
    }
    if (type == "setAnalyticsEnabled")
    {
        const auto enabled = fields.boolean("enabled");
        if (!fields.ok)
            return invalid();
        processor.setAnalyticsEnabled(enabled);
        return ok;
    }
    if (type == "tourAnalytics")
    {
        const auto event = fields.choice("event", {"started", "completed", "dismissed", "abandoned"});
        const auto replay = fields.boolean("replay");
        if (!fields.ok || !ready)
            return invalid();

        velto::Analytics::Details details;
        if (event == "started")
        {
            if (tourActive)
                return ok;
            tourActive = true;
            tourReplay = replay;
            details.replay = tourReplay;
            processor.trackAnalytics(velto::Analytics::tourStarted, details);
            return ok;
        }
        if (!tourActive)
            return ok;
        tourActive = false;
        details.replay = tourReplay; // the replay flag of the start, not of this event
        if (event == "completed")
            processor.trackAnalytics(velto::Analytics::tourCompleted, details);
        else if (event == "dismissed")
            processor.trackAnalytics(velto::Analytics::tourDismissed, details);
        return ok;
    }
    if (type == "beginPadEdit")
    {
        const auto draftId = fields.text("draftId", maxDraftId, true);
        const auto index = (int)fields.integer("index", 0, velto::numPads - 1);
        if (!fields.ok)
            return invalid();
        editingDraftId = draftId;
        processor.beginPadEdit(index, draftId);
        return ok;
    }
    if (type == "discardPadEdit")
    {
        const auto draftId = fields.text("draftId", maxDraftId, true);
        if (!fields.ok)
            return invalid();
        processor.discardPadEdit(draftId);
        return ok;
    }
    if (type == "generatePreview")
    {
        const auto draftId = fields.text("draftId", maxDraftId, true);
        const auto trackType = velto::parseTrackType(fields.get("trackType"));
        const auto prompt = fields.text("prompt", maxPrompt);
        const auto seconds = fields.integer("seconds", 1, 30);
        if (!fields.ok || !trackType)
            return invalid();
        processor.generatePreview(draftId, prompt, (double)seconds, *trackType);
        return ok;
    }
    if (type == "savePadDraft")
    {
        const auto draftId = fields.text("draftId", maxDraftId, true);
        const auto section = fields.choice("section", {"configure", "trim", "new", "generate", "clear"});
        velto::Pad pad;
        if (section == "configure" || section == "new")
        {
            pad.title = fields.text("title", maxTitle);
            pad.note = (int)fields.integer("note", 0, 127);
            pad.monophonic = fields.boolean("monophonic");
        }
        if (section == "trim" || section == "new")
        {
            pad.trimStartFrame = fields.integer("trimStartFrame", 0, maxFrame);
            pad.trimEndFrame = fields.integer("trimEndFrame", 0, maxFrame);
        }
        if (!fields.ok)
            return invalid();
        processor.savePadDraft(draftId, section, pad);
        return ok;
    }
    if (type == "preview")
    {
        const auto draftId = fields.text("draftId", maxDraftId, true);
        const auto source = fields.choice("source", {"saved", "generated"});
        const auto action = fields.choice("action", {"play", "pause", "stop", "seek"});
        const auto revision = fields.integer("revision", 0, maxRevision);
        const auto startFrame = fields.integer("startFrame", 0, maxFrame);
        const auto endFrame = fields.integer("endFrame", 0, maxFrame);
        const auto position =
            fields.has("positionFrame") ? (double)fields.integer("positionFrame", 0, maxFrame) : -1.0;
        if (!fields.ok)
            return invalid();
        processor.preview(draftId, source == "generated", revision, action, startFrame, endFrame, position);
        return ok;
    }
    if (type == "trigger")
    {
        const auto index = (int)fields.integer("index", 0, velto::numPads - 1);
        if (!fields.ok)
            return invalid();
        processor.engine.trigger(index);
        return ok;
    }
    if (type == "mapNote")
    {
        const auto index = (int)fields.integer("index", 0, velto::numPads - 1);
        const auto note = (int)fields.integer("note", 0, 127);
        if (!fields.ok)
            return invalid();
        auto pad = processor.view().kit.pads[(size_t)index];
        pad.note = note;
        processor.editPad(index, pad);
        return ok;
    }
    if (type == "connect")
    {
        const auto key = fields.text("key", maxKey);
        const auto remember = fields.boolean("remember");
        if (!fields.ok)
            return invalid();
        processor.connect(key, remember);
        return ok;
    }
    if (type == "disconnect")
    {
        processor.disconnect();
        return ok;
    }
    if (type == "refreshCredits")
    {
        processor.refreshCredits(false);
        return ok;
    }
    if (type == "openStabilityPlatform")
    {
        if (!openStabilityPlatform || !openStabilityPlatform())
            return juce::Result::fail("Could not open " + platformHost() + " in your browser.");
        return ok;
    }
    if (type == "openDocumentation")
    {
        if (!openDocumentation || !openDocumentation())
            return juce::Result::fail("Could not open the Velto! Rivo documentation in your browser.");
        return ok;
    }
    if (type == "openThirdPartyLicenses")
    {
        if (!openThirdPartyLicenses || !openThirdPartyLicenses())
            return juce::Result::fail("Could not open the bundled third-party licenses.");
        return ok;
    }
    if (type == "refreshGenerationSettings")
    {
        processor.refreshGenerationSettings();
        return ok;
    }
    if (type == "setKeepRejectedGenerations")
    {
        const auto keep = fields.boolean("keep");
        if (!fields.ok)
            return invalid();
        processor.setKeepRejectedGenerations(keep);
        return ok;
    }
    if (type == "openRejectedGenerationsFolder")
    {
        if (!openRejectedGenerationsFolder)
            return juce::Result::fail("The folder action is unavailable.");
        openRejectedGenerationsFolder();
        return ok;
    }
    if (type == "openExportsFolder")
    {
        processor.openExportsFolder();
        return ok;
    }
    if (type == "cancel")
    {
        processor.cancelGeneration();
        return ok;
    }
    if (type == "resume")
    {
        processor.resumeGeneration();
        return ok;
    }
    if (type == "learn")
    {
        const auto index = (int)fields.integer("index", -1, velto::numPads - 1);
        if (!fields.ok)
            return invalid();
        if (index >= 0 && index != learningPad)
            processor.trackAnalytics(velto::Analytics::midiLearnStarted, {});
        // Only a note played after this command is taken.
        processor.engine.lastNote = -1;
        learningPad = index;
        return ok;
    }
    if (type == "noteOn" || type == "noteOff")
    {
        const auto note = (int)fields.integer("note", 0, 127);
        if (!fields.ok)
            return invalid();
        if (type == "noteOn")
            processor.keyboardState.noteOn(1, note, 1.0f);
        else
            processor.keyboardState.noteOff(1, note, 0.0f);
        return ok;
    }
    if (type == "mixStart" || type == "mixEnd" || type == "mix" || type == "gainStart" || type == "gainEnd" ||
        type == "gain")
        return mixCommand(type, command);
    if (type == "newKit" || type == "openPreset")
        return replaceKit(command, type == "openPreset");
    if (type == "savePreset")
    {
        const auto title = fields.text("title", maxTitle);
        const auto description = fields.text("description", maxDescription);
        const auto saveAs = fields.boolean("saveAs");
        if (!fields.ok || title.trim().isEmpty())
            return invalid();
        if (!savePreset)
            return juce::Result::fail(pickerUnavailable);
        savePreset(title, description, saveAs);
        return ok;
    }
    return invalid();
}
