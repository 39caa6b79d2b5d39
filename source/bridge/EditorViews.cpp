/*
 * Builds the juce::var trees that the page receives, copying values out of the processor's reports
 * without changing them. Each builder fills a DynamicObject, or an array of them, and returns it
 * inside a var that owns it. The largest, state(), joins the kit, the update check, the draft, the
 * generations and the pads into one snapshot, while the other functions shape smaller answers such
 * as meters or a waveform. The only thing kept between calls is a set of property identifiers,
 * built on first use.
 */
#include "bridge/EditorViews.h"

#include "bridge/EditorFields.h"

namespace velto::views
{
namespace
{

// DynamicObject is reference counted, and the var takes the reference that keeps it alive. An
// object made with `new` here has no owner until it is wrapped, so each one must end up in a var
// or it leaks.
juce::var object(juce::DynamicObject* made)
{
    return juce::var(made);
}

// Property names of the state object, made once: the snapshot is rebuilt ten times a second.
struct Keys
{
    // One key serves every object that uses the same word: `title` names both the kit's title and
    // a pad's, and `revision` is shared by the draft and the pad overviews. A new property in the
    // snapshot needs its identifier here as well as the setProperty call that fills it.
    const juce::Identifier appVersion{"appVersion"}, updates{"updates"}, enabled{"enabled"},
        loading{"loading"}, checking{"checking"}, checked{"checked"}, version{"version"},
        requirements{"requirements"}, error{"error"}, settingsError{"settingsError"}, title{"title"},
        description{"description"}, gainDb{"gainDb"}, status{"status"}, statusType{"statusType"},
        statusId{"statusId"}, presetSaveId{"presetSaveId"}, hasPreset{"hasPreset"}, connected{"connected"},
        credits{"credits"}, creditsLoading{"creditsLoading"}, creditsError{"creditsError"},
        keyringUnavailable{"keyringUnavailable"}, keepRejectedGenerations{"keepRejectedGenerations"},
        generationStorageError{"generationStorageError"}, analyticsEnabled{"analyticsEnabled"},
        analyticsLoading{"analyticsLoading"}, analyticsError{"analyticsError"}, busy{"busy"}, dirty{"dirty"},
        canResume{"canResume"}, replacementNeedsConfirmation{"replacementNeedsConfirmation"},
        learningPad{"learningPad"}, generationPad{"generationPad"}, draft{"draft"}, id{"id"}, index{"index"},
        revision{"revision"}, trackType{"trackType"}, hasCandidate{"hasCandidate"}, saving{"saving"},
        saved{"saved"}, audioReady{"audioReady"}, pads{"pads"}, prompt{"prompt"}, note{"note"},
        seconds{"seconds"}, monophonic{"monophonic"}, pan{"pan"}, mute{"mute"}, solo{"solo"},
        trimStartFrame{"trimStartFrame"}, trimEndFrame{"trimEndFrame"}, populated{"populated"},
        takeWaiting{"takeWaiting"}, sourceFile{"sourceFile"}, candidateTitle{"candidateTitle"},
        peaks{"peaks"}, hits{"hits"}, padPeaks{"padPeaks"}, preview{"preview"}, tune{"tune"},
        attackMs{"attackMs"}, decayMs{"decayMs"}, reverse{"reverse"}, chokeGroup{"chokeGroup"},
        velocity{"velocity"}, output{"output"};
};

const Keys& keys()
{
    // Built on the first call and kept until the program ends, so later snapshots reuse the
    // identifiers without looking up their text again.
    static const Keys instance;
    return instance;
}

// The page's names for the status line's kinds.
const char* nameOf(velto::StatusKind kind) noexcept
{
    // There is no default case, so a compiler that checks enum switches can point out a kind added
    // later without a word here.
    switch (kind)
    {
    case velto::StatusKind::info:
        return "info";
    case velto::StatusKind::loading:
        return "loading";
    case velto::StatusKind::success:
        return "success";
    case velto::StatusKind::warning:
        return "warning";
    case velto::StatusKind::error:
        return "error";
    }
    // Reached only by a value outside the named kinds; it falls back to the neutral word so the
    // caller never gets a null pointer.
    return "info";
}

// The generations queued or pending and each pad's listed takes with their recipes.
void addGenerations(juce::DynamicObject& root, const velto::EditorView& view)
{
    // These are local statics for the same reason as keys(): they are made once, not on each
    // snapshot.
    static const juce::Identifier jobsKey{"jobs"}, takesKey{"takes"}, job{"job"}, take{"take"}, pad{"pad"},
        stage{"stage"}, seed{"seed"}, destination{"destination"}, prompt{"prompt"}, trackType{"trackType"},
        seconds{"seconds"}, generationId{"generationId"}, date{"date"};
    juce::Array<juce::var> jobs;
    for (const auto& shown : view.jobs)
    {
        auto* j = new juce::DynamicObject();
        // The cast picks var's 64-bit constructor explicitly. Other 64-bit integer types can be
        // ambiguous between var's int, int64, double and bool constructors.
        j->setProperty(job, (juce::int64)shown.number);
        j->setProperty(pad, shown.pad);
        j->setProperty(stage, shown.stage);
        j->setProperty(seed, (juce::int64)shown.seed);
        j->setProperty(destination, velto::destinationName(shown.destination));
        j->setProperty(prompt, shown.prompt);
        jobs.add(object(j));
    }
    // Set even when there are no jobs, so the page finds an empty array and not a missing
    // property. The same holds for the takes below.
    root.setProperty(jobsKey, jobs);
    juce::Array<juce::var> takes;
    for (const auto& shown : view.takes)
    {
        auto* t = new juce::DynamicObject();
        t->setProperty(take, (juce::int64)shown.number);
        t->setProperty(pad, shown.pad);
        t->setProperty(prompt, shown.prompt);
        t->setProperty(trackType, velto::trackTypeName(shown.trackType));
        t->setProperty(seconds, shown.seconds);
        t->setProperty(seed, (juce::int64)shown.seed);
        t->setProperty(generationId, shown.generationId);
        // The argument `true` asks for the form with divider characters between the date and time
        // parts.
        t->setProperty(date, shown.arrived.toISO8601(true));
        takes.add(object(t));
    }
    root.setProperty(takesKey, takes);
}

} // namespace

// Makes a new tree on each call, so a snapshot already handed out is not altered by the next one.
// The caller supplies the update state and the learning pad separately because the view does not
// carry them.
juce::var state(const velto::EditorView& view, const velto::UpdateChecker::State& state, int learningPad)
{
    const auto& k = keys();
    // The update check gets its own nested object, so its `error` and `loading` cannot collide
    // with names at the root.
    auto* updates = new juce::DynamicObject();
    {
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
    root->setProperty(k.statusType, nameOf(view.statusType));
    root->setProperty(k.statusId, (juce::int64)view.statusId);
    root->setProperty(k.presetSaveId, (juce::int64)view.presetSaveId);
    // A default File stands for no preset; the page gets only the yes or no here, not the path.
    root->setProperty(k.hasPreset, view.presetFile != juce::File());
    root->setProperty(k.connected, view.connected);
    // An unknown balance is sent as a void var, which keeps it distinct from a known balance of 0.
    root->setProperty(k.credits, view.credits ? juce::var(*view.credits) : juce::var());
    root->setProperty(k.creditsLoading, view.creditsLoading);
    root->setProperty(k.creditsError, view.creditsError);
    root->setProperty(k.keyringUnavailable, view.keyringUnavailable);
    root->setProperty(k.keepRejectedGenerations, view.keepRejectedGenerations);
    root->setProperty(k.generationStorageError, view.generationStorageError);
    root->setProperty(k.analyticsEnabled, view.analyticsEnabled);
    root->setProperty(k.analyticsLoading, view.analyticsLoading);
    root->setProperty(k.analyticsError, view.analyticsError);
    root->setProperty(k.busy, view.busy);
    root->setProperty(k.dirty, view.dirty);
    root->setProperty(k.canResume, view.canResume);
    // Worked out by the view at the moment of the snapshot, unlike the neighbouring properties,
    // which are plain fields.
    root->setProperty(k.replacementNeedsConfirmation, view.replacementNeedsConfirmation());
    // EditorGestures uses -1 when no pad is learning, and that value passes through unchanged.
    root->setProperty(k.learningPad, learningPad);
    root->setProperty(k.generationPad, view.generationPad);
    // Writes `jobs` and `takes` straight into this root object, so those two names are taken at
    // the top level.
    addGenerations(*root, view);

    // Stays void when the draft has no id. The `draft` property is set either way, so the page
    // tests its value and not its presence.
    juce::var draft;
    if (view.draft.id.isNotEmpty())
    {
        auto* d = new juce::DynamicObject();
        d->setProperty(k.id, view.draft.id);
        d->setProperty(k.index, view.draft.index);
        d->setProperty(k.revision, (juce::int64)view.draft.revision);
        d->setProperty(k.trackType, velto::trackTypeName(view.draft.trackType));
        d->setProperty(k.hasCandidate, view.draft.hasCandidate);
        d->setProperty(k.saving, view.draft.saving);
        d->setProperty(k.saved, view.draft.saved);
        d->setProperty(k.audioReady, view.draft.audioReady);
        d->setProperty(k.sourceFile, view.draft.sourceFile);
        d->setProperty(k.candidateTitle, view.draft.candidateTitle);
        draft = object(d);
    }
    root->setProperty(k.draft, draft);

    juce::Array<juce::var> pads;
    // Reserves room for all pads at once, so the array does not grow step by step in the loop.
    pads.ensureStorageAllocated(velto::numPads);
    // The pad objects carry no index of their own: position i in the array is pad i. The loop must
    // therefore add one entry for every pad, unpopulated ones included, since skipping pad 2 would
    // make pad 3 appear as pad 2.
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
        // The page shows the first layer as the pad's sound.
        p->setProperty(k.trimStartFrame, (juce::int64)pad.sound().trimStartFrame);
        p->setProperty(k.trimEndFrame, (juce::int64)pad.sound().trimEndFrame);
        p->setProperty(k.tune, pad.tune);
        p->setProperty(k.attackMs, pad.attackMs);
        p->setProperty(k.decayMs, pad.decayMs);
        p->setProperty(k.reverse, pad.reverse);
        p->setProperty(k.chokeGroup, pad.chokeGroup);
        p->setProperty(k.velocity, pad.velocity);
        p->setProperty(k.output, pad.output);
        // `populated` and `takeWaiting` live in the view beside the kit, in arrays indexed by the
        // same pad number.
        p->setProperty(k.populated, view.populated[i]);
        p->setProperty(k.takeWaiting, view.takeWaiting[i]);
        p->setProperty(k.sourceFile, pad.sound().sourceFile);
        pads.add(object(p));
    }
    root->setProperty(k.pads, pads);
    return object(root);
}

// Takes plain numbers instead of EditorGestures::LearnClash, so this code does not depend on the
// gestures class.
juce::var learnClash(int pad, int otherPad, int note)
{
    auto* clash = new juce::DynamicObject();
    clash->setProperty("pad", pad);
    clash->setProperty("otherPad", otherPad);
    clash->setProperty("note", note);
    return object(clash);
}

juce::var padOverviews(const std::vector<std::pair<int, velto::PadOverview>>& pads)
{
    const auto& k = keys();
    juce::Array<juce::var> list;
    // The list may cover only some pads, in any order, so each entry names its pad: pairs for pads
    // 3 and 7 give two entries with `index` 3 and 7, at positions 0 and 1.
    for (const auto& [index, overview] : pads)
    {
        juce::Array<juce::var> peaks;
        peaks.ensureStorageAllocated((int)overview.peaks.size());
        for (auto peak : overview.peaks)
            peaks.add(peak);
        auto* pad = new juce::DynamicObject();
        pad->setProperty(k.index, index);
        // Sent along with the peaks so that they can be matched to the revision they were made
        // from.
        pad->setProperty(k.revision, (juce::int64)overview.revision);
        pad->setProperty(k.peaks, peaks);
        list.add(object(pad));
    }
    auto* root = new juce::DynamicObject();
    root->setProperty(k.pads, list);
    return object(root);
}

// `hits` and `padPeaks` are indexed by pad number, as the state's `pads` are, while `peaks` holds
// the two master levels. No pad is left out, so the positions stay aligned.
juce::var meters(const velto::MeterReading& levels, const VeltoPadsProcessor::PreviewState& previewState)
{
    const auto& k = keys();
    juce::Array<juce::var> peaks{(double)levels.master[0], (double)levels.master[1]};

    juce::Array<juce::var> hits, padPeaks;
    hits.ensureStorageAllocated(velto::numPads);
    padPeaks.ensureStorageAllocated(velto::numPads);
    for (size_t pad = 0; pad < (size_t)velto::numPads; ++pad)
    {
        hits.add(levels.hits[pad]);
        // The inner array becomes a single var, so this adds one element holding two levels:
        // `padPeaks[3][1]` is the second level of pad 3.
        padPeaks.add(juce::Array<juce::var>{(double)levels.pads[pad][0], (double)levels.pads[pad][1]});
    }

    auto* root = new juce::DynamicObject();
    root->setProperty(k.peaks, peaks);
    root->setProperty(k.hits, hits);
    root->setProperty(k.padPeaks, padPeaks);
    // Uses the same builder that answers for the preview alone, so the page reads one shape in
    // both places.
    root->setProperty(k.preview, preview(previewState));
    return object(root);
}

juce::var waveform(const std::optional<VeltoPadsProcessor::Waveform>& waveform)
{
    // The order matters: the optional is tested before its audio pointer is read. Either one
    // missing gives a void var, not an object with empty peaks.
    if (!waveform || waveform->audio == nullptr)
        return {};
    const auto& audio = *waveform->audio;
    juce::Array<juce::var> channels;
    // The result is nested by channel: the outer array has one entry per channel, and each entry
    // is that channel's list of peak values.
    for (const auto& channel : audio.peaks)
    {
        juce::Array<juce::var> values;
        values.ensureStorageAllocated((int)channel.size());
        for (auto value : channel)
            values.add(value);
        channels.add(values);
    }
    auto* shape = new juce::DynamicObject();
    shape->setProperty("revision", (juce::int64)waveform->revision);
    shape->setProperty("sampleRate", audio.sampleRate);
    // This is the length of the audio itself, not the number of peak values, so the page can
    // relate a peak's position to a frame.
    shape->setProperty("totalFrames", audio.audio.getNumSamples());
    shape->setProperty("peaks", channels);
    return juce::var(shape);
}

juce::var preview(const VeltoPadsProcessor::PreviewState& preview)
{
    auto* shape = new juce::DynamicObject();
    shape->setProperty("draftId", preview.draftId);
    // Qualified because the unnamed namespace above has its own nameOf for status kinds. A source
    // missing from the table gives an empty string, not an error.
    shape->setProperty("source", velto::fields::nameOf(preview.source, velto::fields::previewSources));
    shape->setProperty("revision", (juce::int64)preview.revision);
    shape->setProperty("positionFrame", preview.positionFrame);
    shape->setProperty("playing", preview.playing);
    return juce::var(shape);
}

juce::var presets(const juce::Array<juce::File>& files, const juce::File& current)
{
    juce::Array<juce::var> list;
    for (const auto& file : files)
    {
        auto* entry = new juce::DynamicObject();
        // The full path serves as the id, so two presets with the same file name in different
        // folders stay distinct even though their titles match.
        entry->setProperty("id", file.getFullPathName());
        entry->setProperty("title", file.getFileNameWithoutExtension());
        // File equality compares paths, not contents, so a copy of the current preset under
        // another name is not marked.
        entry->setProperty("current", file == current);
        list.add(object(entry));
    }
    // The array itself becomes the var, so no presets gives an empty array.
    return list;
}

// The page tells the outcomes apart by type: a string is a failure message, an object is the
// listing.
juce::var presetSamples(const juce::Result& result, const VeltoPadsProcessor::PresetSamples& listing)
{
    // Returns before the listing is touched, so its contents don't matter after a failure.
    if (result.failed())
        return result.getErrorMessage();
    juce::Array<juce::var> samples;
    for (const auto& sample : listing.samples)
    {
        auto* shape = new juce::DynamicObject();
        // Each sample states its index, so it need not equal the sample's position in this array.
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

// Only repeats the totals it is given; nothing on disk is measured here.
juce::var exportStorage(const VeltoPadsProcessor::ExportStorage& storage)
{
    auto* shape = new juce::DynamicObject();
    shape->setProperty("bytes", storage.bytes);
    shape->setProperty("files", storage.files);
    return juce::var(shape);
}

} // namespace velto::views
