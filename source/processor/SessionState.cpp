/*
 * Holds the shared session data behind one lock and works out from it whether there are unsaved
 * edits. Loading goes through replacedLocked and later loadedMixLocked, saving through
 * savedLocked; both leave reference values that dirtyLocked compares with the live master volume
 * and mix its caller passes in. describeLocked gathers kit, status, dirty flag and analytics state
 * into the editor's view under a single hold of the lock. setStatus and track take the lock and
 * hand over to their Locked twins, which code already holding it calls directly.
 */
#include "processor/SessionState.h"

#include <cmath>

namespace velto
{

SessionState::SessionState(std::function<void()> notify, juce::AudioProcessor::WrapperType wrapperType,
                           std::shared_ptr<Analytics> analyticsInstance)
    : hostNotifier(std::move(notify)), wrapper(wrapperType), analytics(std::move(analyticsInstance))
{
}

juce::Result SessionState::checkPadLocked(int pad, const Pad& settings) const
{
    // The same rule applySave applies to an edited pad, run here against the live kit.
    return checkPadInKit(kit, pad, settings);
}

void SessionState::setStatus(const juce::String& message, StatusKind kind)
{
    const MutexLock held(lockable);
    setStatusLocked(message, kind);
}

void SessionState::setStatusLocked(const juce::String& message, StatusKind kind)
{
    status = message;
    statusType = kind;
    // Counts each call, so the same text set twice still reaches the view under a new id.
    ++statusId;
}

SessionState::StatusMessage SessionState::statusMessage() const
{
    const MutexLock held(lockable);
    return {status, statusType, statusId};
}

void SessionState::replacedLocked(Kit newKit, const juce::File& file)
{
    kit = std::move(newKit);
    presetFile = file;
    kitChanged = false;
    // Read from kit, as newKit has been moved from. savedMix still holds the previous reference
    // here and is replaced by loadedMixLocked.
    savedMasterGainDb = kit.gainDb;
}

void SessionState::savedLocked(const Kit& saved, const juce::File& file)
{
    // The live kit's pads stay as they are; the saved values of their mix go into savedMix below.
    kit.title = saved.title;
    kit.description = saved.description;
    presetFile = file;
    ++presetSaveId;
    savedMasterGainDb = saved.gainDb;
    kitChanged = false;
    for (size_t pad = 0; pad < savedMix.size(); ++pad)
    {
        const auto& p = saved.pads[pad];
        // Filled by position, so this order has to follow the fields of PadMix.
        savedMix[pad] = {p.gainDb,
                         p.pan,
                         p.mute,
                         p.solo,
                         (float)p.tune,
                         (float)p.decayMs,
                         (float)p.filterCutoffHz,
                         (float)p.filterResonance};
    }
}

bool SessionState::dirtyLocked(float masterGainDb, const Mix& mix) const
{
    // Tiny differences are ignored: with -6 dB saved, -6.0005 counts as unchanged and -5.99 as
    // dirty. The loop ends at the first pad that differs.
    bool dirty = kitChanged || std::abs(masterGainDb - savedMasterGainDb) > 0.001f;
    for (size_t i = 0; i < mix.size() && !dirty; ++i)
        dirty = std::abs(mix[i].gainDb - savedMix[i].gainDb) > 0.001f ||
                std::abs(mix[i].pan - savedMix[i].pan) > 0.0001f || mix[i].mute != savedMix[i].mute ||
                mix[i].solo != savedMix[i].solo || std::abs(mix[i].tune - savedMix[i].tune) > 0.001f ||
                std::abs(mix[i].decayMs - savedMix[i].decayMs) > 0.01f ||
                std::abs(mix[i].filterCutoffHz - savedMix[i].filterCutoffHz) > 0.5f ||
                std::abs(mix[i].filterResonance - savedMix[i].filterResonance) > 0.0001f;
    return dirty;
}

void SessionState::track(Analytics::Event event, const Analytics::Details& details)
{
    const MutexLock held(lockable);
    trackLocked(event, details);
}

void SessionState::trackLocked(Analytics::Event event, const Analytics::Details& details)
{
    // Events that arrive before editorReady are dropped, not kept for later.
    if (!editorSeen || analytics == nullptr)
        return;
    analytics->capture(event, wrapper, details);
}

void SessionState::editorReady()
{
    const MutexLock held(lockable);
    if (analytics == nullptr)
        analytics = Analytics::configured(); // null when analytics is switched off for this machine
    editorSeen = true;
    if (analytics != nullptr)
        analytics->capture(Analytics::editorOpened, wrapper, {});
}

void SessionState::setAnalyticsEnabled(bool enabled)
{
    const MutexLock held(lockable);
    if (analytics != nullptr)
        analytics->setEnabled(enabled);
}

void SessionState::describeLocked(EditorView& view, float masterGainDb, const Mix& mix) const
{
    view.kit.title = kit.title;
    view.kit.description = kit.description;
    view.kit.gainDb = masterGainDb;
    for (size_t i = 0; i < (size_t)numPads; ++i)
    {
        auto& pad = view.kit.pads[i];
        const auto& source = kit.pads[i];
        pad.title = source.title;
        pad.prompt = source.prompt;
        pad.trackType = source.trackType;
        pad.note = source.note;
        pad.seconds = source.seconds;
        pad.monophonic = source.monophonic;
        pad.layers = source.layers;
        // Resets the copies' pointers; the kit's own layers keep their samples.
        for (auto& layer : pad.layers)
            layer.wav.reset(); // the view holds no samples
        pad.layerSelection = source.layerSelection;
        pad.filterType = source.filterType;
        pad.filterCutoffHz = mix[i].filterCutoffHz;
        pad.filterResonance = mix[i].filterResonance;
        pad.filterVelocity = source.filterVelocity;
        pad.gainDb = mix[i].gainDb;
        pad.pan = mix[i].pan;
        pad.mute = mix[i].mute;
        pad.solo = mix[i].solo;
        pad.tune = mix[i].tune;
        pad.decayMs = mix[i].decayMs;
        pad.attackMs = source.attackMs;
        pad.reverse = source.reverse;
        pad.chokeGroup = source.chokeGroup;
        pad.velocity = source.velocity;
        pad.output = source.output;
        view.populated[i] = !source.isEmpty();
    }

    view.status = status;
    view.statusType = statusType;
    view.statusId = statusId;
    view.presetSaveId = presetSaveId;
    view.presetFile = presetFile;
    view.dirty = dirtyLocked(masterGainDb, mix);
    // Without a service the view's analytics fields keep what the caller had in them.
    if (analytics != nullptr)
    {
        const auto state = analytics->state();
        view.analyticsEnabled = state.enabled;
        view.analyticsLoading = state.loading;
        view.analyticsError = state.error;
    }
}

} // namespace velto
