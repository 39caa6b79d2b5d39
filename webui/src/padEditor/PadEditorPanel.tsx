// The pad editor panel: generate, audition, trim and save one pad's sample, or change its settings.
// The shell mounts it while a pad is open; this module owns everything inside the panel.

import * as Tabs from "@radix-ui/react-tabs";
import { CircleHelp, Trash2, X } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { useShell } from "../app/shell";
import type { Command, PadDraftSave } from "../bridge/commands";
import { useMetersSelector } from "../bridge/meters";
import { ConfirmDialog } from "../ui/ConfirmDialog";
import * as native from "../bridge/native";
import { noteName } from "../midi/notes";
import type { EditorState, PadState, PreviewState, TrackType, Waveform } from "../bridge/schema";
import { newDraftId } from "./draftId";
import { alertLine, derive, newSampleTrim, previewTarget, waveformErrors } from "./rules";
import type { PadEditorView, TakeRange } from "./rules";
import type { Range } from "./waveform";
import { defaultExportError, WaveformPreview } from "./WaveformPreview";
import type { TransportAction } from "./WaveformPreview";
import "./padEditor.css";
import { maxPromptLength, maxSeconds, maxTitleLength, minSeconds } from "../bridge/limits";

export type { PadEditorView } from "./rules";

export interface PadEditorPanelProps {
  // The latest state object from the native side; the panel follows its preview's meters itself.
  state: EditorState;
  // The pad being edited, 0..7.
  pad: number;
  // The view the panel opens on (the tour opens it on "generate").
  initialView?: PadEditorView;
  // The user closed the panel, or its draft went away (the shell then restores focus).
  onClose: () => void;
  // A save finished the panel, with its section ("generate", "new", "configure", "trim", "clear"). When given,
  // it is called instead of onClose for that ending (the shell closes the panel, or the tour moves on).
  onSaved?: (section: string) => void;
  // Draft id for this opening; a new one is made when absent.
  draftId?: string;
}

interface Editable {
  title: string;
  note: number;
  monophonic: boolean;
  prompt: string;
  trackType: TrackType;
  seconds: number;
}

interface Loaded {
  waveform: Waveform | null;
  error: string;
}

const empty: Loaded = { waveform: null, error: "" };
const trackTypes: TrackType[] = ["Instrument", "Music", "SFX"];
const durations = Array.from({ length: maxSeconds - minSeconds + 1 }, (_, index) => index + minSeconds);
const notes = Array.from({ length: 128 }, (_, note) => note);

function editableCopy(pad: PadState | undefined): Editable {
  return {
    title: pad?.title ?? "",
    note: pad?.note ?? 36,
    monophonic: pad?.monophonic ?? false,
    prompt: pad?.prompt ?? "",
    trackType: pad?.trackType ?? "Instrument",
    seconds: Math.min(maxSeconds, Math.max(minSeconds, Math.round(pad?.seconds ?? 2))),
  };
}

const samePreview = (a: PreviewState | null, b: PreviewState) =>
  a !== null &&
  a.source === b.source &&
  a.revision === b.revision &&
  a.positionFrame === b.positionFrame &&
  a.playing === b.playing;

export function PadEditorPanel(props: PadEditorPanelProps) {
  const { state, pad } = props;
  const shell = useShell();
  const padState = state.pads[pad];
  const [draftId] = useState(() => props.draftId ?? newDraftId());
  const [statusIdAtOpen] = useState(state.statusId);
  const [copy, setCopy] = useState(() => editableCopy(padState));
  const [view, setView] = useState<PadEditorView>(() => {
    const populated = padState?.populated ?? false;
    const initial = props.initialView ?? (populated ? "configure" : "generate");
    return !populated && initial === "edit" ? "generate" : initial;
  });
  const [running, setRunning] = useState(false);
  const [saved, setSaved] = useState<Loaded>(empty);
  const [generated, setGenerated] = useState<Loaded>(empty);
  const [retries, setRetries] = useState(0);
  const [preview, setPreview] = useState<PreviewState | null>(null);
  const [editRange, setEditRange] = useState<Range>(() => ({
    start: padState?.trimStartFrame ?? 0,
    end: padState?.trimEndFrame ?? 0,
  }));
  const [takeRange, setTakeRange] = useState<TakeRange | null>(null);
  const [confirmClear, setConfirmClear] = useState(false);

  // The latest shell and callbacks, for effects that must run once per opening.
  const latest = useRef({ shell, props });
  latest.current = { shell, props };
  const send = (command: Command) => latest.current.shell.send(command);

  const d = derive({
    state,
    pad,
    draftId,
    view,
    running,
    savedWaveform: saved.waveform,
    generatedWaveform: generated.waveform,
    editRange,
    takeRange,
    prompt: copy.prompt,
  });

  // The draft is bracketed by this opening: closing the panel in any way discards it.
  useEffect(() => {
    void latest.current.shell.send({ type: "beginPadEdit", index: pad, draftId });
    return () => {
      void latest.current.shell.send({ type: "discardPadEdit", draftId });
    };
  }, [pad, draftId]);

  // The draft's arrival, its save and its disappearance.
  const draftSeen = useRef(false);
  const finished = useRef(false);
  const lastSection = useRef("");
  useEffect(() => {
    const draft = d.draft;
    if (draft !== null && !draftSeen.current) {
      draftSeen.current = true;
      setCopy((current) => ({ ...current, trackType: draft.trackType }));
    }
    if (finished.current) return;
    const { onClose, onSaved } = latest.current.props;
    if (draft?.saved === true) {
      finished.current = true;
      if (onSaved !== undefined) onSaved(lastSection.current);
      else onClose();
    } else if (draft === null && draftSeen.current) {
      finished.current = true;
      onClose();
    }
  }, [d.draft]);

  // Only this draft's preview position counts; other drafts' meters are ignored, and the panel draws again only
  // when that position changes, not with every meters object.
  const meterPreview = useMetersSelector(
    (meters) => (meters !== null && meters.preview.draftId === draftId ? meters.preview : null),
    (a, b) => a === b || (b !== null && samePreview(a, b)),
  );
  useEffect(() => {
    if (meterPreview !== null) setPreview((current) => (samePreview(current, meterPreview) ? current : meterPreview));
  }, [meterPreview]);

  // Waveform loads: the saved sample once its audio is ready, the generated take for every new revision.
  const { ready, populated, taken, revision } = d;
  useEffect(() => {
    if (!ready || !populated) return;
    let alive = true;
    setSaved((current) => ({ ...current, error: "" }));
    native.getWaveform(draftId, "saved").then(
      (answer) => {
        if (!alive) return;
        setSaved({ waveform: answer, error: answer === null ? waveformErrors.saved.missing : "" });
      },
      () => {
        if (alive) setSaved({ waveform: null, error: waveformErrors.saved.failed });
      },
    );
    return () => {
      alive = false;
    };
  }, [ready, populated, draftId, retries]);
  useEffect(() => {
    if (!ready || !taken) return;
    let alive = true;
    setGenerated((current) => ({ ...current, error: "" }));
    native.getWaveform(draftId, "generated").then(
      (answer) => {
        if (!alive) return;
        setGenerated({ waveform: answer, error: answer === null ? waveformErrors.generated.missing : "" });
      },
      () => {
        if (alive) setGenerated({ waveform: null, error: waveformErrors.generated.failed });
      },
    );
    return () => {
      alive = false;
    };
  }, [ready, taken, revision, draftId, retries]);

  const target = previewTarget(d);
  const sendPreview = (action: TransportAction, positionFrame?: number) =>
    send({
      type: "preview",
      draftId,
      ...target,
      action,
      ...(positionFrame !== undefined ? { positionFrame } : {}),
    });

  const shownPreview =
    preview !== null &&
    d.shownWaveform !== null &&
    preview.source === d.source &&
    preview.revision === d.shownWaveform.revision
      ? preview
      : null;

  const run = async (work: () => Promise<unknown>) => {
    setRunning(true);
    try {
      await work();
    } finally {
      setRunning(false);
    }
  };
  const save = (fields: PadDraftSave) =>
    run(async () => {
      lastSection.current = fields.section;
      await sendPreview("stop");
      await send({ type: "savePadDraft", draftId, ...fields });
    });
  // A tab answers both the press and the focus that follows it; only the first is a change.
  const viewRef = useRef(view);
  const changeView = (next: PadEditorView) => {
    if (next === viewRef.current) return;
    viewRef.current = next;
    void sendPreview("stop");
    setView(next);
  };
  // A new take replaces the one that may be playing, so its preview stops first, as before a save.
  const generate = () =>
    run(async () => {
      if (d.generateAction !== "generate") return send({ type: d.generateAction });
      await sendPreview("stop");
      return send({
        type: "generatePreview",
        draftId,
        prompt: copy.prompt,
        trackType: copy.trackType,
        seconds: copy.seconds,
      });
    });
  const exportPreview = async () => {
    try {
      await native.armPreviewDrag({ draftId, ...target });
      return "";
    } catch (error) {
      return error instanceof Error && error.message !== "" ? error.message : defaultExportError;
    }
  };

  const waveformError = d.source === "generated" ? generated.error : saved.error;
  const alert = alertLine(
    shell.commandError,
    waveformError,
    { text: state.status, type: state.statusType, id: state.statusId },
    statusIdAtOpen,
  );
  const configureFields = { title: copy.title, note: copy.note, monophonic: copy.monophonic };
  const savingLabel = (label: string) => (d.saving ? "Saving..." : label);
  const title = d.populated ? "Pad Settings" : "New Pad Sample";
  const padTitle = padState?.title ?? "";

  const waveformPreview = (range: Range, onTrim: ((range: Range) => void) | undefined, generatingOverlay: boolean) => (
    <WaveformPreview
      waveform={d.shownWaveform}
      playing={shownPreview?.playing ?? false}
      position={shownPreview?.positionFrame ?? null}
      range={range}
      disabled={!d.ready || d.saving}
      generating={d.generatingHere}
      onTransport={(action, positionFrame) => void sendPreview(action, positionFrame)}
      {...(d.shownWaveform !== null ? { onExport: exportPreview } : {})}
      {...(onTrim !== undefined ? { onTrim } : {})}
      overlay={
        generatingOverlay && d.generatingHere ? (
          <div className="wave-overlay" role="status">
            Generating...
          </div>
        ) : undefined
      }
    />
  );

  const configureView = () => (
    <div className="pad-view">
      <label className="field">
        <span>Sample title</span>
        <input
          type="text"
          maxLength={maxTitleLength}
          value={copy.title}
          onChange={(event) => setCopy({ ...copy, title: event.target.value })}
        />
      </label>
      <label className="field">
        <span>MIDI note</span>
        <select value={copy.note} onChange={(event) => setCopy({ ...copy, note: Number(event.target.value) })}>
          {notes.map((note) => (
            <option key={note} value={note}>
              {`${noteName(note)} (${note})`}
            </option>
          ))}
        </select>
      </label>
      <label className="field">
        <span>Voice mode</span>
        <select
          value={copy.monophonic ? "mono" : "poly"}
          onChange={(event) => setCopy({ ...copy, monophonic: event.target.value === "mono" })}
        >
          <option value="poly">Polyphonic</option>
          <option value="mono">Monophonic</option>
        </select>
      </label>
      <div className="pad-actions">
        {d.populated ? (
          <button
            type="button"
            className="icon-button danger"
            aria-label="Clear pad"
            title="Clear pad"
            disabled={d.clearingBlocked}
            onClick={() => setConfirmClear(true)}
          >
            <Trash2 size={16} aria-hidden />
          </button>
        ) : (
          <button type="button" disabled={running || d.saving} onClick={() => changeView("generate")}>
            Back
          </button>
        )}
        <button
          type="button"
          className="primary"
          disabled={d.saveConfigurationBlocked}
          onClick={() =>
            void (d.populated
              ? save({ section: "configure", ...configureFields })
              : save({
                  section: "new",
                  ...configureFields,
                  ...newSampleTrim(d.newSampleRange, generated.waveform?.totalFrames ?? 0),
                }))
          }
        >
          {savingLabel(d.populated ? "Save Configuration" : "Save")}
        </button>
      </div>
    </div>
  );

  const generateView = () => (
    <div className="pad-view">
      {waveformPreview(
        d.playRange,
        d.source === "generated" && !d.populated
          ? (range) => {
              void sendPreview("stop");
              setTakeRange({ ...range, revision: d.revision });
            }
          : undefined,
        true,
      )}
      <label className="field">
        <span>Prompt</span>
        <textarea
          maxLength={maxPromptLength}
          rows={4}
          placeholder="Describe the sample you want to hear"
          value={copy.prompt}
          disabled={d.settingsLocked}
          onChange={(event) => setCopy({ ...copy, prompt: event.target.value })}
        />
      </label>
      <div className="field-row">
        <label className="field">
          <span>Sample type</span>
          <select
            value={copy.trackType}
            disabled={d.settingsLocked}
            onChange={(event) => setCopy({ ...copy, trackType: event.target.value as TrackType })}
          >
            {trackTypes.map((type) => (
              <option key={type} value={type}>
                {type}
              </option>
            ))}
          </select>
        </label>
        <label className="field">
          <span>Duration</span>
          <select
            value={copy.seconds}
            disabled={d.settingsLocked}
            onChange={(event) => setCopy({ ...copy, seconds: Number(event.target.value) })}
          >
            {durations.map((seconds) => (
              <option key={seconds} value={seconds}>
                {seconds === 1 ? "1 second" : `${seconds} seconds`}
              </option>
            ))}
          </select>
        </label>
      </div>
      <div className="pad-actions">
        {d.resumableHere && (
          <button type="button" disabled={running} onClick={() => void run(() => send({ type: "cancel" }))}>
            Cancel
          </button>
        )}
        <button
          type="button"
          className={d.generateAction === "generate" ? "primary" : ""}
          disabled={d.generateDisabled}
          onClick={() => void generate()}
        >
          {d.generateLabel}
        </button>
        {d.populated && d.taken && (
          <button
            type="button"
            className="primary"
            disabled={d.acceptBlocked}
            onClick={() => void save({ section: "generate" })}
          >
            {savingLabel("Save Generation")}
          </button>
        )}
        {!d.populated && d.currentTake && (
          <button type="button" className="primary" disabled={d.acceptBlocked} onClick={() => changeView("configure")}>
            Accept &amp; Continue
          </button>
        )}
      </div>
    </div>
  );

  const editView = () => (
    <div className="pad-view">
      {waveformPreview(
        editRange,
        (range) => {
          void sendPreview("stop");
          setEditRange(range);
        },
        false,
      )}
      <div className="pad-actions">
        <button
          type="button"
          className="primary"
          disabled={d.saveEditBlocked}
          onClick={() =>
            void save({
              section: "trim",
              trimStartFrame: editRange.start,
              trimEndFrame: editRange.end === 0 ? (saved.waveform?.totalFrames ?? 0) : editRange.end,
            })
          }
        >
          {savingLabel("Save Edit")}
        </button>
      </div>
    </div>
  );

  // Only the shown view is built.
  const views = { configure: configureView, edit: editView, generate: generateView };

  return (
    <section className="pad-editor" aria-label={`Pad ${pad + 1} editor`} aria-busy={running} data-draft-id={draftId}>
      <header className="pad-editor-header">
        <h2>{title}</h2>
        {d.trimmingHelp && (
          <button
            type="button"
            className="icon-button"
            aria-label="Trimming help"
            title="Drag the handles to trim. Use arrow keys for 0.1 seconds, or Shift for 1 second."
          >
            <CircleHelp size={16} aria-hidden />
          </button>
        )}
        <button type="button" className="icon-button" aria-label="Close" title="Close" onClick={props.onClose}>
          <X size={16} aria-hidden />
        </button>
      </header>
      {alert !== "" && (
        <div className="pad-alert" role="alert">
          <span>{alert}</span>
          {waveformError !== "" && (
            <button type="button" onClick={() => setRetries((count) => count + 1)}>
              Retry preview
            </button>
          )}
        </div>
      )}
      {d.populated ? (
        <Tabs.Root value={view} onValueChange={(value) => changeView(value as PadEditorView)}>
          <Tabs.List className="pad-tabs" aria-label="Pad editor views">
            <Tabs.Trigger value="configure">Configure</Tabs.Trigger>
            <Tabs.Trigger value="edit">Edit</Tabs.Trigger>
            <Tabs.Trigger value="generate">Generate</Tabs.Trigger>
          </Tabs.List>
          <Tabs.Content value={view}>{views[view]()}</Tabs.Content>
        </Tabs.Root>
      ) : (
        views[view]()
      )}
      <ConfirmDialog
        open={confirmClear}
        title="Clear this pad?"
        confirmLabel="Clear pad"
        onCancel={() => setConfirmClear(false)}
        onConfirm={() => {
          setConfirmClear(false);
          void save({ section: "clear" });
        }}
      >
        {`This removes “${padTitle}” and any unsaved edits from this pad. The MIDI note and voice mode will be kept.`}
      </ConfirmDialog>
    </section>
  );
}
