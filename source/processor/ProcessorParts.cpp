#include "processor/ProcessorParts.h"

namespace velto
{

ProcessorParts::ProcessorParts(juce::AudioProcessorValueTreeState& parameters, Options options)
    : client(std::move(options.transport)), storage(options.storageFolder),
      session(std::move(options.notifyHost), options.wrapperType, std::move(options.analytics)),
      mix(parameters),
      account(session, worker, client, options.keyStorageEnabled, std::move(options.storedKey)),
      generation(session, drafts, account, worker, client, storage, retention, engine),
      worker(options.workerName)
{
    // Between its jobs the worker adopts the stored key once it has been read and runs a retention pass after
    // each job; when idle it polls a running generation and frees retired engine memory without the audio
    // thread's help. A first retention pass picks up outtakes left from an earlier run.
    account.setEvents({[this] { generation.resume(); },
                       [this]() REQUIRES(session.mutex()) { generation.cancelLocked(); },
                       [this] { generation.forgetKeyWorker(); }});
    if (options.pollIntervalMs > 0.0)
        generation.setPollInterval(options.pollIntervalMs);
    drafts.requestRetention();
    worker.start({[this] { account.adoptStoredKeyIfReady(); }, [this] { passes.runPass(); },
                  [this]
                  {
                      generation.poll();
                      passes.runPass();
                      engine.collectRetired();
                  },
                  [this] { passes.finalPass(); }});
}

void ProcessorParts::stop()
{
    if (std::exchange(stopped, true))
        return;
    account.cancelKeyRead();
    generation.supersede();
    worker.stop();
    account.stopCreditRequests();
}

EditorView ProcessorParts::view() const
{
    EditorView view;
    const auto current = mix.current();
    const auto master = mix.masterGainDb();

    const velto::MutexLock lock(session.mutex());
    session.describeLocked(view, master, current);
    account.describeLocked(view);
    generation.describeLocked(view);
    drafts.describeLocked(view);
    view.keepRejectedGenerations = retention.keepLocked();
    view.generationStorageError = retention.errorLocked();
    return view;
}

} // namespace velto
