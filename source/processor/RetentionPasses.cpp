#include "processor/RetentionPasses.h"

#include <optional>

namespace velto
{

RetentionPasses::RetentionPasses(SessionState& sessionState, PadDrafts& padDrafts,
                                 OuttakesRetention& outtakes, GenerationStorage& generationStorage,
                                 Worker& sharedWorker)
    : session(sessionState), drafts(padDrafts), retention(outtakes), storage(generationStorage),
      worker(sharedWorker)
{
}

void RetentionPasses::setKeepRejectedGenerations(bool keep)
{
    worker.enqueue(
        [this, keep]
        {
            // Saving may wait for another process's settings lock; the session's lock is taken after it.
            const auto saved = storage.savePreference(keep);
            const velto::MutexLock lock(session.mutex());
            if (saved.failed())
            {
                retention.setErrorLocked(saved.getErrorMessage());
                session.setStatusLocked(saved.getErrorMessage(), StatusKind::error);
                return;
            }
            retention.setKeepLocked(keep);
            retention.requestLocked(); // turning retention on writes what is still held in memory
        });
}

void RetentionPasses::runPass()
{
    std::optional<OuttakesRetention::Pass> pass;
    {
        const velto::MutexLock lock(session.mutex());
        pass = retention.beginLocked(drafts.unsavedTakeLocked());
    }
    if (!pass)
        return;

    // The file work, with the lock free for the editor, the host and the audio hand-over.
    retention.run(*pass);

    const velto::MutexLock lock(session.mutex());
    const bool takeStillOpen = drafts.settleTakeLocked(pass->take);
    if (const auto result = retention.finishLocked(*pass, takeStillOpen); result.failed())
        session.setStatusLocked(result.getErrorMessage(), StatusKind::warning);
}

void RetentionPasses::finalPass()
{
    {
        const velto::MutexLock lock(session.mutex());
        retention.requestLocked();
    }
    runPass();
}

} // namespace velto
