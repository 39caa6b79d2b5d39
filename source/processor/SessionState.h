#pragma once

#include "model/Kit.h"
#include "processor/EditorView.h"
#include "processor/Lock.h"
#include "services/Analytics.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

namespace velto
{

// The processor's state that the editor, the host and the worker share: the kit, the status line, the preset
// file with the mix it was last saved or loaded with (for the dirty flag), and the analytics events the
// editor allows. One lock guards it, and with it the state of every part that has no lock of its own (the
// account, the generation workflow, outtakes retention, the pad draft); their members ending in "Locked" are
// called with it held, which the clang build checks (REQUIRES).
//
// Lock order, for every thread: this lock, then the worker's queue lock (jobs are queued with the state
// locked), then the analytics and credit pool's own locks; none of the latter ever waits for this lock. The
// audio thread takes none of them. A sample's decode lock (WavData, guarding one pointer and never held while
// waiting) may be taken under any of them. Only copies are made under this lock: decoding, publishing to the
// engine, file and network work and settings-lock waits run without it.
class SessionState
{
public:
    using Mix = std::array<PadMix, numPads>;

    // `notifyHost` tells the host that the kit (program and non-parameter state) changed, from any thread; a
    // null `analytics` is fetched when the editor is first ready.
    SessionState(std::function<void()> notifyHost, juce::AudioProcessor::WrapperType wrapperType,
                 std::shared_ptr<Analytics> analytics);

    SessionState(const SessionState&) = delete;
    SessionState& operator=(const SessionState&) = delete;

    // The session's lock: `const MutexLock lock(session.mutex());`.
    Mutex& mutex() const RETURN_CAPABILITY(lockable) { return lockable; }

    void notifyHost() const { hostNotifier(); }

    Kit& kitLocked() noexcept REQUIRES(lockable) { return kit; }
    const Kit& kitLocked() const noexcept REQUIRES(lockable) { return kit; }
    // A pad's settings as the kit can take them: a valid pad, valid settings, and a note no other pad plays.
    juce::Result checkPadLocked(int pad, const Pad& settings) const REQUIRES(lockable);

    struct StatusMessage
    {
        juce::String text;
        StatusKind type = StatusKind::info;
        uint64_t id = 0;
    };
    void setStatus(const juce::String& message, StatusKind kind);
    void setStatusLocked(const juce::String& message, StatusKind kind) REQUIRES(lockable);
    StatusMessage statusMessage() const;

    const juce::File& presetFileLocked() const noexcept REQUIRES(lockable) { return presetFile; }
    // The kit's contents changed since it was loaded or saved.
    void changedLocked() noexcept REQUIRES(lockable) { kitChanged = true; }
    // `newKit` became current, as read from `file` (none for a new kit or a host state without one): nothing
    // is changed yet. The mix it was loaded with follows once the parameters have moved.
    void replacedLocked(Kit newKit, const juce::File& file) REQUIRES(lockable);
    void loadedMixLocked(const Mix& mix) noexcept REQUIRES(lockable) { savedMix = mix; }
    // The kit was saved to `file` as `saved`: its title, description, master volume and mix.
    void savedLocked(const Kit& saved, const juce::File& file) REQUIRES(lockable);
    // Whether the kit, the master volume or the mix differ from what was last loaded or saved.
    bool dirtyLocked(float masterGainDb, const Mix& mix) const REQUIRES(lockable);

    // Events are recorded only once the editor has shown itself and an analytics service exists.
    void track(Analytics::Event event, const Analytics::Details& details);
    void trackLocked(Analytics::Event event, const Analytics::Details& details) REQUIRES(lockable);
    void editorReady();
    void setAnalyticsEnabled(bool enabled);

    // The kit (without samples, with the live mix), status, preset and dirty flag, and analytics state.
    void describeLocked(EditorView& view, float masterGainDb, const Mix& mix) const REQUIRES(lockable);

private:
    const std::function<void()> hostNotifier;
    const juce::AudioProcessor::WrapperType wrapper;

    mutable Mutex lockable;
    std::shared_ptr<Analytics> analytics GUARDED_BY(lockable);
    bool editorSeen GUARDED_BY(lockable) = false;
    Kit kit GUARDED_BY(lockable);
    juce::String status GUARDED_BY(lockable);
    StatusKind statusType GUARDED_BY(lockable) = StatusKind::info;
    uint64_t statusId GUARDED_BY(lockable) = 0;
    uint64_t presetSaveId GUARDED_BY(lockable) = 0;
    juce::File presetFile GUARDED_BY(lockable);
    bool kitChanged GUARDED_BY(lockable) = false;
    float savedMasterGainDb GUARDED_BY(lockable) = -6.0f;
    Mix savedMix GUARDED_BY(lockable){};
};

} // namespace velto
