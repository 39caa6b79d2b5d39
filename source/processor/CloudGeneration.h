#pragma once

#include "audio/Engine.h"
#include "model/Kit.h"
#include "processor/EditorView.h"
#include "processor/GenerationWorkflow.h"
#include "processor/SessionState.h"
#include "processor/TakeDestination.h"
#include "services/StabilityClient.h"
#include "services/Worker.h"
#include "storage/GenerationStorage.h"
#include "storage/OuttakesRetention.h"

#include <juce_core/juce_core.h>

#include <cstdint>

namespace velto
{

class AccountConnection;

// Cloud generation of a pad's take, one at a time: the submission, the result polls on the worker's idle
// passes, resuming a paid job after a failure or a reload, and cancelling. The accepted job's id is kept in
// the kit until its result is collected, so the host project carries it. Requests run without the session's
// lock and their outcome is committed under it only while their token is current (see GenerationWorkflow).
// Takes go up to the drafts through TakeDestination only.
class CloudGeneration
{
public:
    CloudGeneration(SessionState& session, TakeDestination& takes, AccountConnection& account, Worker& worker,
                    StabilityClient& client, GenerationStorage& storage, OuttakesRetention& retention);

    CloudGeneration(const CloudGeneration&) = delete;
    CloudGeneration& operator=(const CloudGeneration&) = delete;

    // Asks for a take for the open draft `draftId` of `pad`.
    void start(int pad, Pad settings, const juce::String& draftId);
    // Collects the kit's pending job again, when connected and nothing runs.
    void resume();
    void cancel();
    void cancelLocked() REQUIRES(session.mutex());
    // Worker thread, on each idle pass: polls a running job whose next poll is due.
    void poll();

    bool busy() const noexcept { return workflow.busy(); }
    int padLocked() const noexcept REQUIRES(session.mutex()) { return workflow.padLocked(); }
    // Spacing of result polls (2 s); tests shorten it so that no test waits for seconds.
    void setPollInterval(double milliseconds) noexcept { workflow.setPollInterval(milliseconds); }
    // Whatever runs gives up, as at destruction.
    void supersede() noexcept { workflow.supersede(); }
    // Another kit became current; `pendingPad` is the pad of its pending job, or -1.
    void kitReplacedLocked(int pendingPad) REQUIRES(session.mutex())
    {
        workflow.kitReplacedLocked(pendingPad);
    }
    // Waits for the worker as a host does: a result download under way gives way and is repeated later.
    void flushWorkerForHost();
    // Worker thread: the account was disconnected, so polls no longer have a key.
    void forgetKeyWorker() { workflow.forgetKeyWorker(); }

    void describeLocked(EditorView& view) const REQUIRES(session.mutex());

private:
    void submit(int pad, Pad settings, uint64_t token);

    SessionState& session;
    TakeDestination& takes;
    AccountConnection& account;
    Worker& worker;
    StabilityClient& client;
    GenerationStorage& storage;
    OuttakesRetention& retention;

    GenerationWorkflow workflow;
};

} // namespace velto
