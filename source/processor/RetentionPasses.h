#pragma once

#include "processor/PadDrafts.h"
#include "processor/SessionState.h"
#include "services/Worker.h"
#include "storage/GenerationStorage.h"
#include "storage/OuttakesRetention.h"

namespace velto
{

// Outtakes retention's passes over the drafts' takes, on the worker: the pass asked for after a take changed
// hands (run between jobs, its file work without the session's lock), the last one at exit, and the user's
// choice whether rejected takes are kept.
class RetentionPasses
{
public:
    RetentionPasses(SessionState& session, PadDrafts& drafts, OuttakesRetention& retention,
                    GenerationStorage& storage, Worker& worker);

    RetentionPasses(const RetentionPasses&) = delete;
    RetentionPasses& operator=(const RetentionPasses&) = delete;

    void setKeepRejectedGenerations(bool keep);
    // Worker thread: the pass asked for, if any.
    void runPass();
    // Worker thread, at exit: outtakes still waiting to be written or deleted get a last chance.
    void finalPass();

private:
    SessionState& session;
    PadDrafts& drafts;
    OuttakesRetention& retention;
    GenerationStorage& storage;
    Worker& worker;
};

} // namespace velto
