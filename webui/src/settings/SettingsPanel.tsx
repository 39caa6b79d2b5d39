import { RefreshCw } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { useShell } from "../bridge/shell";
import { creditText } from "../ui/levels";
import type { EditorState } from "../bridge/schema";
import { maxKeyLength } from "../bridge/limits";
import { Button } from "../ui/Button";
import { classes } from "../ui/classes";
import common from "../ui/common.module.css";
import styles from "./SettingsPanel.module.css";

const cx = classes(common, styles);

export function SettingsPanel({ state, onReplayTour }: { state: EditorState; onReplayTour(): void }) {
  const { send } = useShell();
  return (
    <div className={cx("settings")}>
      <section className={cx("settings-section")} aria-labelledby="settings-account">
        <h3 id="settings-account">Account</h3>
        <div className={cx("account-head")}>
          <h4>Stability</h4>
          <span className={cx(state.connected ? "badge good" : "badge")}>
            {state.connected ? "Connected" : "Not connected"}
          </span>
        </div>
        {state.connected ? <Connected state={state} /> : <ConnectForm state={state} />}
      </section>

      <section className={cx("settings-section")} aria-labelledby="settings-storage">
        <h3 id="settings-storage">Generation storage</h3>
        <label className={cx("check")}>
          <input
            type="checkbox"
            checked={state.keepRejectedGenerations}
            onChange={(event) => void send({ type: "setKeepRejectedGenerations", keep: event.target.checked })}
          />
          Keep unused generations
        </label>
        <p className={cx("hint")}>
          Keep generated samples you don’t save to a pad as WAV files. Find them in Samples → Outtakes.
        </p>
        {state.generationStorageError !== "" && <p className={cx("inline-error")}>{state.generationStorageError}</p>}
      </section>

      <section className={cx("settings-section")} aria-labelledby="settings-analytics">
        <h3 id="settings-analytics">Usage analytics</h3>
        <label className={cx("check")}>
          <input
            type="checkbox"
            checked={state.analyticsEnabled}
            disabled={state.analyticsLoading}
            onChange={(event) => void send({ type: "setAnalyticsEnabled", enabled: event.target.checked })}
          />
          Share usage analytics
        </label>
        <p className={cx("hint")}>
          Share feature usage and basic app information with PostHog to help improve Velto! Rivo. Prompts, audio, and
          API keys aren’t included.
        </p>
        {state.analyticsError !== "" && <p className={cx("inline-error")}>{state.analyticsError}</p>}
      </section>

      <section className={cx("settings-section")} aria-labelledby="settings-updates">
        <h3 id="settings-updates">Updates</h3>
        <label className={cx("check")}>
          <input
            type="checkbox"
            checked={state.updates.enabled}
            disabled={state.updates.loading}
            onChange={(event) => void send({ type: "setAutomaticUpdateChecks", enabled: event.target.checked })}
          />
          Automatically check for updates
        </label>
        <p className={cx("hint")}>
          Check once a day when you open Velto! Rivo. You can always check manually in About.
        </p>
        {state.updates.settingsError !== "" && <p className={cx("inline-error")}>{state.updates.settingsError}</p>}
      </section>

      <section className={cx("settings-section")} aria-labelledby="settings-help">
        <h3 id="settings-help">Help</h3>
        <div className={cx("row")}>
          <Button onClick={() => void send({ type: "openDocumentation" })}>Documentation</Button>
          <Button disabled={state.busy || state.canResume} onClick={onReplayTour}>
            Replay tour
          </Button>
        </div>
      </section>
    </div>
  );
}

function Connected({ state }: { state: EditorState }) {
  const { send } = useShell();
  let balance;
  if (state.creditsLoading) balance = <p className={cx("hint")}>Loading your credit balance...</p>;
  else if (state.credits === null)
    balance = (
      <p className={cx("hint")}>
        {state.creditsError !== "" ? state.creditsError : "Credit balance is currently unavailable."}
      </p>
    );
  else
    balance = (
      <>
        <p className={cx("balance")}>
          <span className={cx("balance-value")}>{creditText(state.credits)}</span>{" "}
          {state.credits === 1 ? "credit" : "credits"}
        </p>
        <p className={cx("hint")}>Available for generation</p>
      </>
    );
  return (
    <div className={cx("account")}>
      {balance}
      <div className={cx("row")}>
        <Button disabled={state.creditsLoading} onClick={() => void send({ type: "refreshCredits" })}>
          <RefreshCw size={14} aria-hidden="true" /> Refresh credit balance
        </Button>
        <Button variant="danger" onClick={() => void send({ type: "disconnect" })}>
          Disconnect
        </Button>
      </div>
    </div>
  );
}

// The key lives only here, in the page's own field: the field empties while the key is tried, and a key the
// service or the bridge refuses comes back with the reason beside it, so a typo can be mended. The native side
// never sends a key to the page.
function ConnectForm({ state }: { state: EditorState }) {
  const { send, commandError } = useShell();
  const [key, setKey] = useState("");
  const [rememberChosen, setRemember] = useState(true);
  // Without a keyring the key can only be used for this session.
  const keyringUnavailable = state.keyringUnavailable;
  const remember = rememberChosen && keyringUnavailable === "";
  const [refusal, setRefusal] = useState("");
  // The key being tried and the status id when it went; its answer is the first later status not "loading".
  const trying = useRef<{ key: string; statusId: number } | null>(null);
  const blank = key.trim() === "";

  const giveBack = (reason: string) => {
    const tried = trying.current;
    trying.current = null;
    if (tried === null) return;
    setRefusal(reason);
    if (reason !== "") setKey((typed) => (typed === "" ? tried.key : typed));
  };

  const { status, statusId, statusType } = state;
  useEffect(() => {
    const tried = trying.current;
    if (tried === null || statusId === tried.statusId || statusType === "loading") return;
    giveBack(statusType === "error" ? status : "");
  }, [status, statusId, statusType]);
  // The bridge refused the command itself (sending cleared the last command error).
  useEffect(() => {
    if (commandError !== "") giveBack(commandError);
  }, [commandError]);

  return (
    <form
      className={cx("account")}
      onSubmit={(event) => {
        event.preventDefault();
        if (blank) return;
        const typed = key;
        trying.current = { key: typed, statusId };
        setRefusal("");
        setKey("");
        void send({ type: "connect", key: typed, remember });
      }}
    >
      <p className={cx("hint")}>Connect your account to generate samples with Stability.</p>
      <label className={cx("field")}>
        <span>Stability API key</span>
        <input
          type="password"
          value={key}
          maxLength={maxKeyLength}
          placeholder="Enter your API key"
          autoComplete="off"
          spellCheck={false}
          aria-invalid={refusal !== ""}
          aria-describedby={refusal !== "" ? "key-refusal" : undefined}
          onChange={(event) => setKey(event.target.value)}
        />
      </label>
      {refusal !== "" && (
        <p className={cx("inline-error")} id="key-refusal" role="alert">
          {refusal}
        </p>
      )}
      <label className={cx("check")}>
        <input
          type="checkbox"
          checked={remember}
          disabled={keyringUnavailable !== ""}
          onChange={(event) => setRemember(event.target.checked)}
        />
        Save securely in keyring
      </label>
      {keyringUnavailable !== "" && <p className={cx("hint")}>{keyringUnavailable}</p>}
      <Button type="submit" variant="primary" disabled={blank}>
        Connect
      </Button>
    </form>
  );
}
