#pragma once

#include "AccountConnection.h"
#include "CloudGeneration.h"
#include "EditorView.h"
#include "Engine.h"
#include "MixParameters.h"
#include "OuttakesRetention.h"
#include "PadDrafts.h"
#include "SessionState.h"
#include "Worker.h"

// How the processor's parts are started, stopped and described together; the processor and the tests' harness
// of the parts both use these, so the two wire the parts alike.

namespace velto
{

// Starts the worker with what the processor's parts do between its jobs: the stored key is adopted once it
// has been read, a retention pass follows each job, and when idle a running generation is polled and retired
// engine memory is freed without the audio thread's help. A first retention pass picks up outtakes left from
// an earlier run.
inline void startWorker(Worker& worker, AccountConnection& account, PadDrafts& drafts,
                        CloudGeneration& generation, Engine& engine)
{
    drafts.requestRetention();
    worker.start({[&account] { account.adoptStoredKeyIfReady(); }, [&drafts] { drafts.runRetentionPass(); },
                  [&drafts, &generation, &engine]
                  {
                      generation.poll();
                      drafts.runRetentionPass();
                      engine.collectRetired();
                  },
                  [&drafts] { drafts.finalRetentionPass(); }});
}

// Stops the parts without waiting on the network or the keyring: requests in flight see the cancelled key
// read or the superseded generation and end within milliseconds. The worker drains its queue before it exits,
// so jobs queued before this still run.
inline void stopWorker(Worker& worker, AccountConnection& account, CloudGeneration& generation)
{
    account.cancelKeyRead();
    generation.supersede();
    worker.stop();
    account.stopCreditRequests();
}

// One consistent copy of what the editor shows, every part's fields taken under the session's lock.
inline EditorView describeParts(const SessionState& session, const MixParameters& mix,
                                const AccountConnection& account, const CloudGeneration& generation,
                                const PadDrafts& drafts, const OuttakesRetention& retention)
{
    EditorView view;
    const auto current = mix.current();
    const auto master = mix.masterGainDb();

    const auto lock = session.lock();
    session.describeLocked(view, master, current);
    account.describeLocked(view);
    generation.describeLocked(view);
    drafts.describeLocked(view);
    view.keepRejectedGenerations = retention.keepLocked();
    view.generationStorageError = retention.errorLocked();
    return view;
}

} // namespace velto
