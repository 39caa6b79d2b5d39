/*
 * Checks commands arriving from the page and turns them into calls on the processor, and builds
 * the objects that carry the processor's state back. dispatch() wraps a command in Fields and
 * looks up its Entry by type; where a command has fields, the entry's rules read them and its
 * handler runs only if they all held. Links, folders and pickers are opened through callbacks that
 * may be unset. presets() has to run before a preset can be named, since ids are matched against
 * its last listing. Between commands the bridge remembers the pad being learned, open gestures,
 * the edited draft and a running tour.
 */
#include "EditorBridge.h"

#include "BuildSettings.h"
#include "GenerationStorage.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <tuple>
#include <vector>

namespace
{
// The one answer for a command that breaks a field rule or has an unknown type; it does not say
// which field was at fault.
const juce::String invalidRequest("Invalid editor request.");
const juce::String pickerUnavailable("The preset picker is unavailable.");

// Draft ids come from the page with beginPadEdit, so their length is bounded here; draftId() also
// refuses an empty one.
constexpr int maxDraftId = 128;
// Text limits are the model's and the client's own, so the page is held to exactly what they accept.
constexpr int maxPrompt = velto::limits::maxPromptLength;
constexpr int maxTitle = velto::limits::maxTitleLength;
constexpr int maxDescription = velto::limits::maxDescriptionLength;
constexpr int maxKey = velto::StabilityClient::maxKeyLength;
// A preset's id is its full path name, hence far more room than a title gets.
constexpr int maxPresetId = 4096;
// Highest frame number accepted for a start, end or playback position. This and maxRevision lie
// well below 2^53, so the comparison with a double in Fields::integer() is exact.
constexpr int64_t maxFrame = 5800000;
constexpr int64_t maxRevision = 2147483647;

// The page's words for its choices, letter case included; past the boundary the bridge works with these.
template <typename Enum> struct Named
{
    // Compared exactly with the page's text by choice(), and handed on unchanged by nameOf().
    const char* name;
    Enum value;
};

enum class SampleSource
{
    // The first enumerator of each of these enums has the value 0, which is also what a failed
    // choice() returns. A value read from the page therefore means nothing until `ok` has been
    // checked.
    saved,
    generated
};
constexpr Named<SampleSource> sampleSources[] = {{"saved", SampleSource::saved},
                                                 {"generated", SampleSource::generated}};

enum class PreviewAction
{
    play,
    pause,
    stop,
    seek
};
constexpr Named<PreviewAction> previewActions[] = {{"play", PreviewAction::play},
                                                   {"pause", PreviewAction::pause},
                                                   {"stop", PreviewAction::stop},
                                                   {"seek", PreviewAction::seek}};

enum class PadSection
{
    configure,
    trim,
    newPad,
    generate,
    clear
};
// The tables are searched by value, not by position, so their order is free. The page's word "new"
// maps to newPad because `new` is a keyword in C++.
constexpr Named<PadSection> padSections[] = {{"configure", PadSection::configure},
                                             {"trim", PadSection::trim},
                                             {"new", PadSection::newPad},
                                             {"generate", PadSection::generate},
                                             {"clear", PadSection::clear}};

// In the order of the pad parameter kinds, so a control is also its parameter's kind.
enum class PadControl
{
    // The numeric values matter: gainDb 0, pan 1, mute 2, solo 3. They go to padParameterId() and
    // index mixGestures, so reordering them would move a control to another parameter, and a fifth
    // one would also need the destructor's loop, which runs to 4, to grow.
    gainDb,
    pan,
    mute,
    solo
};
constexpr Named<PadControl> padControls[] = {{"gainDb", PadControl::gainDb},
                                             {"pan", PadControl::pan},
                                             {"mute", PadControl::mute},
                                             {"solo", PadControl::solo}};

enum class TourEvent
{
    started,
    completed,
    dismissed,
    // Ends the running tour without recording an event; completed and dismissed each record one.
    abandoned
};
constexpr Named<TourEvent> tourEvents[] = {{"started", TourEvent::started},
                                           {"completed", TourEvent::completed},
                                           {"dismissed", TourEvent::dismissed},
                                           {"abandoned", TourEvent::abandoned}};

// The processor still takes the page's words.
template <typename Enum, size_t count> juce::String nameOf(Enum value, const Named<Enum> (&names)[count])
{
    // The reverse of Fields::choice(). An enumerator missing from its table comes out as an empty
    // string, so a new one has to be added to both the enum and the table.
    for (const auto& named : names)
        if (named.value == value)
            return named.name;
    return {};
}

// The field rules for values that arrive from the page. Each reader marks the set as failed instead of
// returning early, so a command reads all its fields and acts only when `ok` is still set.
class Fields
{
public:
    // Borrows the object inside the var, so the var has to outlive this reader. An array or any
    // other value without properties leaves the pointer null; the readers then see a void value
    // and fail.
    explicit Fields(const juce::var& value) : object(value.isArray() ? nullptr : value.getDynamicObject()) {}

    // Needed besides `ok`: a value that is no object leaves `ok` set until a field is read, so a
    // command without fields would otherwise pass.
    bool isObject() const { return object != nullptr; }
    // Tells a field that was left out from one that was sent with a bad value. Optional fields ask
    // this first and are read by their rule only when present.
    bool has(const char* name) const { return object != nullptr && object->hasProperty(name); }
    // The raw value, with no rule applied and `ok` untouched; a void var when the field or the
    // object is absent.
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
        // With max 128 the count stops at 129, and 129 > 128 fails the field. Emptiness is refused
        // only when the caller asks for it.
        if (result.getCharPointer().lengthUpTo((size_t)max + 1) > (size_t)max ||
            (nonEmpty && result.isEmpty()))
            return fail<juce::String>();
        return result;
    }

    // An int, 64-bit int or double that is finite, whole and within lo..hi; numeric strings fail.
    int64_t integer(const char* name, int64_t lo, int64_t hi)
    {
        // A whole number may arrive as a double, so 3.0 is taken as 3 while 3.5 fails. Booleans
        // are none of the three accepted types and fail too.
        const auto value = get(name);
        if (value.isInt() || value.isInt64())
        {
            // Goes through juce::int64 because var converts to that type, and int64_t may be a
            // different one (long rather than long long on 64-bit Linux).
            const auto whole = (int64_t)(juce::int64)value;
            return whole >= lo && whole <= hi ? whole : fail<int64_t>();
        }
        if (!value.isDouble())
            return fail<int64_t>();
        const auto real = (double)value;
        // The range is tested before the cast below because converting a double that does not fit
        // into an integer is undefined. Infinities and NaN are turned away first.
        if (!std::isfinite(real) || real < (double)lo || real > (double)hi || std::floor(real) != real)
            return fail<int64_t>();
        return (int64_t)real;
    }

    // Like integer() but fractions are allowed. Both ends of the range are included, and a value
    // outside it fails instead of being clamped.
    double number(const char* name, double lo, double hi)
    {
        const auto value = get(name);
        if (!value.isInt() && !value.isInt64() && !value.isDouble())
            return fail<double>();
        const auto real = (double)value;
        return std::isfinite(real) && real >= lo && real <= hi ? real : fail<double>();
    }

    // Only a real boolean counts; 0, 1 and "true" fail.
    bool boolean(const char* name)
    {
        const auto value = get(name);
        return value.isBool() ? (bool)value : fail<bool>();
    }

    // One of the named choices, letter case included.
    template <typename Enum, size_t count> Enum choice(const char* name, const Named<Enum> (&names)[count])
    {
        const auto value = get(name);
        if (value.isString())
            for (const auto& candidate : names)
                if (value.toString() == candidate.name)
                    return candidate.value;
        return fail<Enum>();
    }

    // Leaves the accepted spellings to parseTrackType(), so the bridge keeps no table of its own
    // for track types.
    velto::TrackType trackType(const char* name)
    {
        const auto parsed = velto::parseTrackType(get(name));
        return parsed ? *parsed : fail<velto::TrackType>();
    }

    juce::String draftId() { return text("draftId", maxDraftId, true); }
    int padIndex() { return (int)integer("index", 0, velto::numPads - 1); }
    int note() { return (int)integer("note", 0, 127); }
    // `lo` is 1 where an end frame has to lie past the first frame, as in exportPreviewSample().
    int64_t frame(const char* name, int64_t lo = 0) { return integer(name, lo, maxFrame); }

    // A rule across fields.
    void require(bool held)
    {
        // Can only clear `ok`, never set it again, so a rule that holds does not hide an earlier
        // failure.
        if (!held)
            ok = false;
    }

    // Starts true and only ever turns false. Check it after the last read and before using any
    // value that was read.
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
    // Taken from the configured address so that the error text names the host the build really
    // opens.
    return juce::URL(VELTO_STABILITY_PLATFORM_URL).getDomain();
}

// The var takes a counted reference to the new object, so nothing here deletes it. Until it is
// wrapped, a freshly made object has no owner.
juce::var object(juce::DynamicObject* made)
{
    return juce::var(made);
}

// Property names of the state object, made once: the snapshot is rebuilt ten times a second.
struct Keys
{
    // Each name has to match what the page reads; some, such as title, gainDb and trackType, serve
    // at more than one level of the state object.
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
        takeWaiting{"takeWaiting"}, peaks{"peaks"}, hits{"hits"}, padPeaks{"padPeaks"}, preview{"preview"};
};

const Keys& keys()
{
    // Built on the first call, and C++ guarantees that this happens once even if several threads
    // arrive together.
    static const Keys instance;
    return instance;
}
} // namespace

EditorBridge::EditorBridge(VeltoPadsProcessor& processorToUse, const juce::File& presetFolderToUse,
                           std::shared_ptr<velto::UpdateChecker> updates)
    : processor(processorToUse), updateChecker(std::move(updates)), presetFolder(presetFolderToUse)
{
    // From here on handleNoteOn() can be called, for notes the page plays through the noteOn
    // command as well. The destructor takes the listener off again.
    processor.keyboardState.addListener(this);
    processor.engine.clearPadPeaks();
    processor.refreshCredits(false);
}

EditorBridge::~EditorBridge()
{
    // Hosts close editor windows at will; a paid generation must outlive the window, so the draft is
    // released, not discarded.
    processor.releasePadEdit(editingDraftId);
    // Sent while the bridge is still a listener. Channel 1 is the one the noteOn command uses, so
    // keys the page still holds down are let go.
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
    // The default location only; an instance lists the folder given to its constructor.
    return velto::GenerationStorage::defaultDirectory().getChildFile("Presets");
}

//==============================================================================
juce::var EditorBridge::presets()
{
    // Replaces the whole listing. An id from an earlier one stays usable only if its file is still
    // found here, because the other preset methods look ids up in this array.
    presetFiles = presetFolder.findChildFiles(juce::File::findFiles, false, "*.veltokit",
                                              juce::File::FollowSymlinks::yes);

    const auto current = processor.view().presetFile;
    // The kit in use may have been loaded from another folder. It is added so that the page can
    // still show it as current, provided the file still exists.
    if (current != juce::File() && current.existsAsFile() && !presetFiles.contains(current))
        presetFiles.add(current);

    std::stable_sort(presetFiles.begin(), presetFiles.end(),
                     [](const juce::File& a, const juce::File& b)
                     {
                         // Natural order that ignores case puts "Kit 2" before "Kit 10". Names
                         // that compare equal are ordered by full path, so the result does not
                         // depend on the order in which the folder was read.
                         const auto order = a.getFileNameWithoutExtension().compareNatural(
                             b.getFileNameWithoutExtension(), false);
                         return order != 0 ? order < 0 : a.getFullPathName() < b.getFullPathName();
                     });

    juce::Array<juce::var> list;
    for (const auto& file : presetFiles)
    {
        auto* entry = new juce::DynamicObject();
        // The page sends this path back as the preset's id, and listedFile() compares it character
        // by character.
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
    // Before the first call of presets() the array is empty and nothing is found. A file that
    // exists but was not listed is not found either.
    for (const auto& file : files)
        if (file.getFullPathName() == id)
            return file;
    return std::nullopt;
}
} // namespace

void EditorBridge::presetSamples(const juce::String& presetId, std::function<void(juce::var)> callback)
{
    // The callback handed to the processor holds only the caller's function and no pointer to the
    // bridge, so it does not depend on the bridge still existing when the samples have been read.
    if (const auto file = listedFile(presetFiles, presetId))
        return processor.readPresetSamples(*file, [callback](const juce::Result& result, const auto& listing)
                                           { callback(presetSamplesJson(result, listing)); });
    // A failure is a plain string and a listing is an object, here as in presetSamplesJson(), so
    // the receiver can tell them apart by type.
    callback(juce::String("Preset not found. Refresh the preset list to try again."));
}

void EditorBridge::exportPresetSample(const juce::String& presetId, int pad, const juce::String& exportId,
                                      std::shared_ptr<std::atomic<bool>> cancelled,
                                      VeltoPadsProcessor::ExportCallback done)
{
    const auto file = listedFile(presetFiles, presetId);
    // The pad number arrives as a plain int that has not passed through Fields, so its range is
    // checked here. A bad pad and an unlisted preset get the same answer.
    if (pad >= 0 && pad < velto::numPads && file)
        return processor.exportPresetSample(*file, pad, exportId, std::move(cancelled), std::move(done));
    done({}, "Sample not found. Refresh the preset list to try again.");
}

void EditorBridge::exportPreviewSample(const juce::var& request, std::shared_ptr<std::atomic<bool>> cancelled,
                                       VeltoPadsProcessor::ExportCallback done)
{
    // Reads its request by the same rules as a command but outside the command table, so it has to
    // test isObject() and `ok` itself and answers through `done` with its own message.
    Fields fields(request);
    const auto draftId = fields.draftId();
    const auto source = fields.choice("source", sampleSources);
    const auto revision = fields.integer("revision", 0, maxRevision);
    const auto startFrame = fields.frame("startFrame");
    // An end frame of 0 is refused here, whereas the preview command accepts it.
    const auto endFrame = fields.frame("endFrame", 1);
    if (!fields.isObject() || !fields.ok)
        return done({}, "Invalid sample export request.");
    processor.exportPreviewSample(draftId, source == SampleSource::generated, revision, startFrame, endFrame,
                                  std::move(cancelled), std::move(done));
}

juce::var EditorBridge::waveform(const juce::String& draftId, bool generated) const
{
    return waveformJson(processor.waveform(draftId, generated));
}

juce::var EditorBridge::waveformJson(const std::optional<VeltoPadsProcessor::Waveform>& waveform)
{
    // No waveform gives a void var rather than an object with empty peaks, so a caller can tell
    // "nothing there" from a silent sample.
    if (!waveform || waveform->audio == nullptr)
        return {};
    const auto& audio = *waveform->audio;
    // The peaks become one inner array per channel, in the order of the audio's own channels.
    juce::Array<juce::var> channels;
    for (const auto& channel : audio.peaks)
    {
        juce::Array<juce::var> values;
        values.ensureStorageAllocated((int)channel.size());
        for (auto value : channel)
            values.add(value);
        channels.add(values);
    }
    auto* shape = new juce::DynamicObject();
    // Cast because var has constructors for int and juce::int64 but none for long, which is what
    // int64_t is on 64-bit Linux; without the cast the call would be ambiguous there. The revision
    // and trim casts elsewhere have the same reason.
    shape->setProperty("revision", (juce::int64)waveform->revision);
    shape->setProperty("sampleRate", audio.sampleRate);
    shape->setProperty("totalFrames", audio.audio.getNumSamples());
    shape->setProperty("peaks", channels);
    return juce::var(shape);
}

juce::var EditorBridge::previewJson(const VeltoPadsProcessor::PreviewState& preview)
{
    auto* shape = new juce::DynamicObject();
    shape->setProperty("draftId", preview.draftId);
    shape->setProperty("source", preview.source);
    shape->setProperty("revision", (juce::int64)preview.revision);
    shape->setProperty("positionFrame", preview.positionFrame);
    shape->setProperty("playing", preview.playing);
    return juce::var(shape);
}

juce::var EditorBridge::presetSamplesJson(const juce::Result& result,
                                          const VeltoPadsProcessor::PresetSamples& listing)
{
    // On failure the listing is not looked at; the message alone is the answer.
    if (result.failed())
        return result.getErrorMessage();
    juce::Array<juce::var> samples;
    for (const auto& sample : listing.samples)
    {
        auto* shape = new juce::DynamicObject();
        shape->setProperty("index", sample.index);
        shape->setProperty("title", sample.title);
        shape->setProperty("prompt", sample.prompt);
        shape->setProperty("note", sample.note);
        shape->setProperty("duration", sample.duration);
        shape->setProperty("channels", sample.channels);
        shape->setProperty("exportId", sample.exportId);
        samples.add(juce::var(shape));
    }
    auto* shape = new juce::DynamicObject();
    shape->setProperty("presetId", listing.presetId);
    shape->setProperty("title", listing.title);
    shape->setProperty("description", listing.description);
    shape->setProperty("samples", samples);
    return juce::var(shape);
}

juce::var EditorBridge::exportStorageJson(const VeltoPadsProcessor::ExportStorage& storage)
{
    auto* shape = new juce::DynamicObject();
    shape->setProperty("bytes", storage.bytes);
    shape->setProperty("files", storage.files);
    return juce::var(shape);
}

//==============================================================================
juce::var EditorBridge::snapshot() const
{
    const auto& k = keys();
    // A single copy feeds the whole object, so the kit, the draft and the pads all describe the
    // same moment. Calling view() again for a part could mix two states.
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
    // An unknown balance is sent as a void var, which keeps it apart from a balance of 0.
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
    // Comes from the bridge, not from the view: which pad is being learned belongs to this editor.
    // It is -1 when none is.
    root->setProperty(k.learningPad, learningPad);
    root->setProperty(k.generationPad, view.generationPad);

    // Stays void while no draft is open, which is judged by its empty id.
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
    // The position in the array is the pad's index, the same number that commands send back as
    // "index", so empty pads are included and none may be skipped.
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
        p->setProperty(k.takeWaiting, view.takeWaiting[i]);
        pads.add(object(p));
    }
    root->setProperty(k.pads, pads);
    return object(root);
}

juce::var EditorBridge::meters() const
{
    const auto& k = keys();
    auto& engine = processor.engine;

    // The master peaks and the pad hits are only loaded, so two calls in a row can report the same
    // values. The pad peaks below are taken out instead: a second caller would find them already
    // reset, which is why one reader at a time should poll this.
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
    root->setProperty(k.preview, previewJson(processor.previewState()));
    return object(root);
}

//==============================================================================
void EditorBridge::learnPendingNote()
{
    // Takes the note out even when no pad is learning, so an old note is not picked up by a later
    // learn command. -1 stands for no note.
    const int note = processor.engine.lastNote.exchange(-1);
    if (learningPad < 0 || note < 0)
        return;

    // Changes a copy and hands the whole pad back through editPad(). With learningPad 3 and a last
    // note of 60, pad 3 gets note 60 and both markers end at -1, so one learn command maps one
    // note.
    auto pad = processor.view().kit.pads[(size_t)learningPad];
    pad.note = note;
    processor.editPad(learningPad, pad);
    learningPad = -1;
}

void EditorBridge::handleNoteOn(juce::MidiKeyboardState*, int, int note, float)
{
    // Recorded before the pads are triggered so that a key played on the page can also be the note
    // learnPendingNote() takes. Channel and velocity are ignored.
    processor.engine.lastNote = note;
    const auto view = processor.view();
    // Does not stop at the first match: pads that share a note are all triggered.
    for (int pad = 0; pad < velto::numPads; ++pad)
        if (view.kit.pads[(size_t)pad].note == note)
            processor.engine.trigger(pad);
}

// Letting a key go does nothing to the pads, as handleNoteOn() only triggers them. The listener
// interface still requires the method.
void EditorBridge::handleNoteOff(juce::MidiKeyboardState*, int, int, float) {}

//==============================================================================
// Phases: 0 start, 1 value, 2 end.
void EditorBridge::gesture(const juce::String& parameterId, bool& open, int phase, float value)
{
    // `open` is the caller's flag for this one parameter and has to be the same variable on each
    // call, since it is what pairs a begin with its end. An unknown parameter id leaves it alone.
    auto* parameter = processor.parameters.getParameter(parameterId);
    if (parameter == nullptr)
        return;

    if (phase == 0)
    {
        // A repeated start does not open a second gesture, and an end without a start is ignored,
        // so the host sees begins and ends strictly in pairs.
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
    // The value comes in the parameter's own unit, such as dB for gain, and is converted to the 0
    // to 1 range that hosts work with.
    parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
    if (alone)
        parameter->endChangeGesture();
}

namespace
{
struct Entry
{
    // Compared exactly, letter case included, with the command's "type" field.
    const char* type;
    // Empty for commands built by commandLater(). Calling an empty std::function throws, so
    // dispatch() has to look at runLater first.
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
                // The rules should only read. Example: mapNote with index 2 and note 200 fails on
                // the note, since 127 is the highest, and the handler is never entered, so pad 2
                // keeps its note.
                auto values = rules(fields);
                if (!fields.ok)
                    return invalid();
                // Unpacks the tuple into the handler's parameters after the bridge, so their
                // number and order have to match what the rules return. The values live until the
                // handler returns; a handler that keeps one for later has to copy it.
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
    // One table serves all bridges in the process, which is why each handler is given its bridge
    // as an argument and must not keep state of its own.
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
                           // These commands answer ok even when the link cannot be opened; the
                           // failure is reported to the update checker, not in the answer.
                           if (bridge.updateChecker == nullptr)
                               return Result::ok();
                           const auto update = bridge.updateChecker->state().update;
                           const auto link = download ? update.downloadUrl : update.releaseNotesUrl;
                           if (link.isEmpty() || !bridge.openUrl)
                           {
                               bridge.updateChecker->reportOpenError();
                               return Result::ok();
                           }
                           // The callback shares ownership of the checker and does not touch the
                           // bridge, so a late result can still be reported after the editor has
                           // closed.
                           bridge.openUrl(link,
                                          [checker = bridge.updateChecker](bool opened)
                                          {
                                              if (!opened)
                                                  checker->reportOpenError();
                                          });
                           return Result::ok();
                       });
    };

    const auto playNote = [](const char* type, bool on)
    {
        return command(
            type, [](Fields& f) { return std::tuple{f.note()}; },
            [on](EditorBridge& bridge, int note)
            {
                // Goes through the keyboard state instead of triggering pads directly, so the note
                // reaches handleNoteOn() like any other key. The channel has to stay the one the
                // destructor clears.
                if (on)
                    bridge.processor.keyboardState.noteOn(1, note, 1.0f);
                else
                    bridge.processor.keyboardState.noteOff(1, note, 0.0f);
                return Result::ok();
            });
    };

    // Phases: 0 start, 1 value, 2 end. The master volume has no index or control.
    const auto mix = [](const char* type, bool master, int phase)
    {
        return command(
            type,
            [master, phase](Fields& f)
            {
                // For the master volume these defaults stand: the index is not used, and gainDb
                // selects the dB range for the value. The master volume is therefore held to the
                // same limits as a pad's gain.
                int index = 0;
                auto control = PadControl::gainDb;
                if (!master)
                {
                    index = f.padIndex();
                    control = f.choice("control", padControls);
                }
                float value = 0.0f;
                // A start or end carries no value, so none is read and a "value" field sent with
                // one is ignored.
                if (phase == 1)
                {
                    if (control == PadControl::gainDb)
                        value = (float)f.number("value", velto::limits::minGainDb, velto::limits::maxGainDb);
                    else if (control == PadControl::pan)
                        value = (float)f.number("value", -1.0, 1.0);
                    else
                        value = f.boolean("value") ? 1.0f : 0.0f;
                }
                return std::tuple{index, control, value};
            },
            [master, phase](EditorBridge& bridge, int index, PadControl control, float value)
            {
                if (master)
                {
                    bridge.gesture("masterGainDb", bridge.masterGesture, phase, value);
                    return Result::ok();
                }
                // Example: "mix" for index 2, control "pan" and value 0.5 gives kind 1 and calls
                // gesture() with that pad's pan parameter, mixGestures[2][1], phase 1 and 0.5.
                const auto kind = (int)control;
                bridge.gesture(velto::padParameterId(index, kind),
                               bridge.mixGestures[(size_t)index][(size_t)kind], phase, value);
                return Result::ok();
            });
    };

    const auto replaceKit = [](const char* type, bool open)
    {
        return command(
            type,
            [open](Fields& f)
            {
                // Three cases are kept apart: no "preset" field means the file picker, a listed id
                // means that file, and any other text, even an empty one, is an error. For newKit
                // the field is not read at all.
                std::optional<juce::String> preset;
                if (open && f.has("preset"))
                    preset = f.text("preset", maxPresetId);
                // Read without a rule on purpose: a missing or non-boolean value counts as not
                // confirmed, so the page is asked to confirm instead of being told that the
                // request is invalid.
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

                // Confirmation is needed as soon as one thing could be lost: unsaved changes, work
                // in progress, a generation that can be resumed, a generated draft or a take
                // waiting on any pad.
                const auto view = bridge.processor.view();
                const bool takeWaiting = std::find(view.takeWaiting.begin(), view.takeWaiting.end(), true) !=
                                         view.takeWaiting.end();
                if ((view.dirty || view.busy || view.canResume || view.draft.generated || takeWaiting) &&
                    !confirmed)
                    return Result::fail("Confirm replacement of the current kit first.");

                // Checked before learning is ended, so a refused command changes nothing.
                if (open && !file && !bridge.choosePreset)
                    return Result::fail(pickerUnavailable);

                // The learned index belongs to the kit being replaced; left set, the next note
                // would be mapped to a pad of the new kit.
                bridge.learningPad = -1;
                if (!open)
                    bridge.processor.newKit();
                else if (file)
                    bridge.processor.loadPreset(*file);
                else
                    bridge.choosePreset();
                return Result::ok();
            });
    };

    // Built once, on the first call. The helper lambdas above may go out of scope because the
    // entries hold copies of what they captured, such as `download`, `phase` and `open`.
    static const std::vector<Entry> entries{
        command("editorReady",
                [](EditorBridge& bridge)
                {
                    // The command takes effect once per bridge; a page that sends it again gets ok
                    // and nothing is started twice.
                    if (bridge.ready)
                        return Result::ok();
                    bridge.ready = true;
                    bridge.processor.editorReady();
                    // A checker passed to the constructor is kept. configured() may return none,
                    // which is why each use tests the pointer again.
                    if (bridge.updateChecker == nullptr)
                        bridge.updateChecker = velto::UpdateChecker::configured();
                    if (bridge.updateChecker != nullptr)
                        bridge.updateChecker->check(false);
                    return Result::ok();
                }),
        command("checkForUpdates",
                [](EditorBridge& bridge)
                {
                    // Passes true where editorReady passes false: this check was asked for, the
                    // other starts by itself.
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
                // Both fields are required for each event, though only the start's replay flag is
                // used.
                return std::tuple{f.choice("event", tourEvents), f.boolean("replay")};
            },
            [](EditorBridge& bridge, TourEvent event, bool replay)
            {
                // Refused until editorReady has been handled, so no tour event is recorded before
                // the processor has been told about the editor.
                if (!bridge.ready)
                    return invalid();

                velto::Analytics::Details details;
                if (event == TourEvent::started)
                {
                    // A second start during a tour is accepted but not recorded, and it does not
                    // change the remembered replay flag.
                    if (bridge.tourActive)
                        return Result::ok();
                    bridge.tourActive = true;
                    bridge.tourReplay = replay;
                    details.replay = bridge.tourReplay;
                    bridge.processor.trackAnalytics(velto::Analytics::tourStarted, details);
                    return Result::ok();
                }
                // An end without a start records nothing, so each recorded end belongs to one
                // recorded start. Example: started with replay true, then completed with replay
                // false, records tourCompleted with replay true; another completed after that is
                // ignored.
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
                // Remembered so that the destructor can release this draft. Discarding or saving
                // leaves the id in place; only the next beginPadEdit replaces it.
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
            "generatePreview",
            [](Fields& f)
            {
                // Seconds have to be whole and from 1 to 30, so 30.5 fails rather than being
                // rounded. An empty prompt passes these rules.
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
            "savePadDraft",
            [](Fields& f)
            {
                const auto draftId = f.draftId();
                const auto section = f.choice("section", padSections);
                // Starts as a default pad and gets only the fields its section carries: "trim"
                // sets the two frames and leaves title and note at their defaults, "new" sets both
                // groups, and "generate" and "clear" set none.
                velto::Pad pad;
                if (section == PadSection::configure || section == PadSection::newPad)
                {
                    pad.title = f.text("title", maxTitle);
                    pad.note = f.note();
                    pad.monophonic = f.boolean("monophonic");
                }
                if (section == PadSection::trim || section == PadSection::newPad)
                {
                    pad.trimStartFrame = f.frame("trimStartFrame");
                    pad.trimEndFrame = f.frame("trimEndFrame");
                }
                return std::tuple{draftId, section, pad};
            },
            [](EditorBridge& bridge, const juce::String& draftId, PadSection section, const velto::Pad& pad)
            {
                // The section goes along because the pad alone does not show which of its fields
                // were sent and which are merely defaults.
                bridge.processor.savePadDraft(draftId, nameOf(section, padSections), pad);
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
            [](EditorBridge& bridge, const juce::String& draftId, SampleSource source, PreviewAction action,
               int64_t revision, int64_t startFrame, int64_t endFrame, double position)
            {
                bridge.processor.preview(draftId, source == SampleSource::generated, revision,
                                         nameOf(action, previewActions), startFrame, endFrame, position);
                return Result::ok();
            }),
        command(
            "trigger", [](Fields& f) { return std::tuple{f.padIndex()}; },
            [](EditorBridge& bridge, int index)
            {
                bridge.processor.engine.trigger(index);
                return Result::ok();
            }),
        command(
            "mapNote",
            [](Fields& f) {
                return std::tuple{f.padIndex(), f.note()};
            },
            [](EditorBridge& bridge, int index, int note)
            {
                // The same copy, change and editPad() steps as in learnPendingNote(), with the
                // note coming from the command.
                auto pad = bridge.processor.view().kit.pads[(size_t)index];
                pad.note = note;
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
                // The answer only says that the key was handed over. Whether there is a connection
                // shows in the state object's "connected" field.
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
        commandLater("openStabilityPlatform",
                     [](EditorBridge& bridge, EditorBridge::Answer answer)
                     {
                         const auto failure = "Could not open " + platformHost() + " in your browser.";
                         // The callback is tested first, so a missing one is answered at once and
                         // the command does not stay unanswered. Afterwards the answer moves into
                         // answerOpened(), which passes on the result.
                         if (!bridge.openStabilityPlatform)
                             return answer(Result::fail(failure));
                         bridge.openStabilityPlatform(bridge.answerOpened(std::move(answer), failure));
                     }),
        commandLater("openDocumentation",
                     [](EditorBridge& bridge, EditorBridge::Answer answer)
                     {
                         const juce::String failure =
                             "Could not open the Velto! Rivo documentation in your browser.";
                         if (!bridge.openDocumentation)
                             return answer(Result::fail(failure));
                         bridge.openDocumentation(bridge.answerOpened(std::move(answer), failure));
                     }),
        commandLater("openThirdPartyLicenses",
                     [](EditorBridge& bridge, EditorBridge::Answer answer)
                     {
                         const juce::String failure = "Could not open the bundled third-party licenses.";
                         if (!bridge.openThirdPartyLicenses)
                             return answer(Result::fail(failure));
                         bridge.openThirdPartyLicenses(bridge.answerOpened(std::move(answer), failure));
                     }),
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
                // Counts only a change to another pad: sending the same index twice records one
                // start, and -1 records none.
                if (index >= 0 && index != bridge.learningPad)
                    bridge.processor.trackAnalytics(velto::Analytics::midiLearnStarted, {});
                // Only a note played after this command is taken.
                bridge.processor.engine.lastNote = -1;
                bridge.learningPad = index;
                return Result::ok();
            }),
        playNote("noteOn", true),
        playNote("noteOff", false),
        mix("mixStart", false, 0),
        mix("mixEnd", false, 2),
        mix("mix", false, 1),
        mix("gainStart", true, 0),
        mix("gainEnd", true, 2),
        mix("gain", true, 1),
        replaceKit("newKit", false),
        replaceKit("openPreset", true),
        command(
            "savePreset",
            [](Fields& f)
            {
                const auto title = f.text("title", maxTitle);
                const auto description = f.text("description", maxDescription);
                const auto saveAs = f.boolean("saveAs");
                // A title of nothing but spaces fails. The trimmed text serves only for this test;
                // the title is passed on as it was typed.
                f.require(title.trim().isNotEmpty());
                return std::tuple{title, description, saveAs};
            },
            [](EditorBridge& bridge, const juce::String& title, const juce::String& description, bool saveAs)
            {
                if (!bridge.savePreset)
                    return Result::fail(pickerUnavailable);
                // Ok means that the request was passed to the callback, not that a file has been
                // written.
                bridge.savePreset(title, description, saveAs);
                return Result::ok();
            }),
    };
    return entries;
}

void EditorBridge::dispatch(const juce::var& command, Answer answer)
{
    Fields fields(command);
    // Read with get() because a missing type is answered here directly. isObject() is tested too,
    // as the rules of a command without fields would not notice a value that is no object.
    const auto typeValue = fields.get("type");
    if (!fields.isObject() || !typeValue.isString())
        return answer(invalid());
    const auto type = typeValue.toString();
    for (const auto& entry : Commands::table())
        if (type == entry.type)
        {
            // Has to come before the call of `run`, which is empty for these entries. The handler
            // takes over the answer, so it must not be used here afterwards.
            if (entry.runLater)
                return entry.runLater(*this, std::move(answer));
            return answer(entry.run(*this, fields));
        }
    // Reached only when no entry has this type; both kinds of match return from inside the loop.
    answer(invalid());
}

juce::Result EditorBridge::dispatch(const juce::var& command)
{
    auto result = juce::Result::ok();
    dispatch(command, [&result](const juce::Result& answered) { result = answered; });
    return result;
}

// Turns an answer into the yes-or-no callback that the open functions take. It holds the bridge's
// `alive` marker weakly: once the bridge is gone the result is dropped and the answer is never
// called.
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
    // Checked before the processor is asked for the folder, so nothing is started when there is no
    // way to open it.
    if (!openFolder)
        return answer(juce::Result::fail("The folder action is unavailable."));
    auto folderReady = [this, answer = std::move(answer), failure,
                        alive = std::weak_ptr<bool>(alive)](const juce::File& folder)
    {
        // The folder may arrive after the editor has closed. This test has to come before
        // openFolder, which is reached through `this`.
        if (alive.expired())
            return;
        // An empty File means that the processor had no folder to offer, and it gets the same
        // message as a folder that could not be opened.
        if (folder == juce::File())
            return answer(juce::Result::fail(failure));
        // Opening can also finish later, so answerOpened() tests `alive` a second time. The answer
        // is copied, not moved, because captures are const inside this lambda.
        openFolder(folder, answerOpened(answer, failure));
    };
    if (outtakes)
        processor.openRejectedGenerationsFolder(std::move(folderReady));
    else
        processor.openExportsFolder(std::move(folderReady));
}
