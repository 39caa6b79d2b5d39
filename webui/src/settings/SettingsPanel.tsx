import { RefreshCw } from "lucide-react";
import { useState } from "react";
import { useShell } from "../app/shell";
import { creditText } from "../ui/levels";
import type { EditorState } from "../bridge/schema";
import { maxKeyLength } from "../bridge/limits";

export function SettingsPanel({ state, onReplayTour }: { state: EditorState; onReplayTour(): void }) {
  const { send } = useShell();
  return (
    <div className="settings">
      <section className="settings-section" aria-labelledby="settings-account">
        <h3 id="settings-account">Account</h3>
        <div className="account-head">
          <h4>Stability</h4>
          <span className={state.connected ? "badge good" : "badge"}>
            {state.connected ? "Connected" : "Not connected"}
          </span>
        </div>
        {state.connected ? <Connected state={state} /> : <ConnectForm />}
      </section>

      <section className="settings-section" aria-labelledby="settings-storage">
        <h3 id="settings-storage">Generation storage</h3>
        <label className="check">
          <input
            type="checkbox"
            checked={state.keepRejectedGenerations}
            onChange={(event) => void send({ type: "setKeepRejectedGenerations", keep: event.target.checked })}
          />
          Keep unused generations
        </label>
        <p className="hint">
          Keep generated samples you don’t save to a pad as WAV files. Find them in Samples → Outtakes.
        </p>
        {state.generationStorageError !== "" && <p className="inline-error">{state.generationStorageError}</p>}
      </section>

      <section className="settings-section" aria-labelledby="settings-analytics">
        <h3 id="settings-analytics">Usage analytics</h3>
        <label className="check">
          <input
            type="checkbox"
            checked={state.analyticsEnabled}
            disabled={state.analyticsLoading}
            onChange={(event) => void send({ type: "setAnalyticsEnabled", enabled: event.target.checked })}
          />
          Share usage analytics
        </label>
        <p className="hint">
          Share feature usage and basic app information with PostHog to help improve Velto! Rivo. Prompts, audio, and
          API keys aren’t included.
        </p>
        {state.analyticsError !== "" && <p className="inline-error">{state.analyticsError}</p>}
      </section>

      <section className="settings-section" aria-labelledby="settings-updates">
        <h3 id="settings-updates">Updates</h3>
        <label className="check">
          <input
            type="checkbox"
            checked={state.updates.enabled}
            disabled={state.updates.loading}
            onChange={(event) => void send({ type: "setAutomaticUpdateChecks", enabled: event.target.checked })}
          />
          Automatically check for updates
        </label>
        <p className="hint">Check once a day when you open Velto! Rivo. You can always check manually in About.</p>
        {state.updates.settingsError !== "" && <p className="inline-error">{state.updates.settingsError}</p>}
      </section>

      <section className="settings-section" aria-labelledby="settings-help">
        <h3 id="settings-help">Help</h3>
        <div className="row">
          <button type="button" className="button" onClick={() => void send({ type: "openDocumentation" })}>
            Documentation
          </button>
          <button type="button" className="button" disabled={state.busy || state.canResume} onClick={onReplayTour}>
            Replay tour
          </button>
        </div>
      </section>
    </div>
  );
}

function Connected({ state }: { state: EditorState }) {
  const { send } = useShell();
  let balance;
  if (state.creditsLoading) balance = <p className="hint">Loading your credit balance...</p>;
  else if (state.credits === null)
    balance = (
      <p className="hint">
        {state.creditsError !== "" ? state.creditsError : "Credit balance is currently unavailable."}
      </p>
    );
  else
    balance = (
      <>
        <p className="balance">
          <span className="balance-value">{creditText(state.credits)}</span>{" "}
          {state.credits === 1 ? "credit" : "credits"}
        </p>
        <p className="hint">Available for generation</p>
      </>
    );
  return (
    <div className="account">
      {balance}
      <div className="row">
        <button
          type="button"
          className="button"
          disabled={state.creditsLoading}
          onClick={() => void send({ type: "refreshCredits" })}
        >
          <RefreshCw size={14} aria-hidden="true" /> Refresh credit balance
        </button>
        <button type="button" className="button danger" onClick={() => void send({ type: "disconnect" })}>
          Disconnect
        </button>
      </div>
    </div>
  );
}

function ConnectForm() {
  const { send } = useShell();
  const [key, setKey] = useState("");
  const [remember, setRemember] = useState(true);
  const blank = key.trim() === "";
  return (
    <form
      className="account"
      onSubmit={(event) => {
        event.preventDefault();
        if (blank) return;
        const typed = key;
        setKey("");
        void send({ type: "connect", key: typed, remember });
      }}
    >
      <p className="hint">Connect your account to generate samples with Stability.</p>
      <label className="field">
        <span>Stability API key</span>
        <input
          type="password"
          value={key}
          maxLength={maxKeyLength}
          placeholder="Enter your API key"
          autoComplete="off"
          spellCheck={false}
          onChange={(event) => setKey(event.target.value)}
        />
      </label>
      <label className="check">
        <input type="checkbox" checked={remember} onChange={(event) => setRemember(event.target.checked)} />
        Save securely in keyring
      </label>
      <button type="submit" className="button primary" disabled={blank}>
        Connect
      </button>
    </form>
  );
}
