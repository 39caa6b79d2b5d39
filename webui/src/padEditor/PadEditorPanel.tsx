// The pad editor panel: generate, audition, trim and save one pad's sample, or change its settings.
// The shell mounts it while a pad is open; this module owns everything inside the panel.

import * as Tabs from "@radix-ui/react-tabs";
import { CircleHelp, Piano, Play, X } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { useDismissGuard } from "../ui/dismissGuard";
import { useShell } from "../bridge/shell";
import type { Command, PadDraftSave } from "../bridge/commands";
import { useMetersSelector } from "../bridge/meters";
import * as native from "../bridge/native";
import type { EditorState, PreviewState } from "../bridge/schema";
import { ConfirmDialog } from "../ui/ConfirmDialog";
import { ConfigureView } from "./ConfigureView";
import { newDraftId } from "./draftId";
import { editableCopy } from "./editable";
import { EditView } from "./EditView";
import { GenerateView } from "./GenerateView";
import { alertLine, anythingUnsaved, derive, newSampleTrim, previewTarget, unsavedEdits } from "./rules";
import type { PadEditorView, TakeRange, Unsaved } from "./rules";
import { useLoadedWaveforms, useWaveformLoads } from "./useWaveformLoads";
import type { Range } from "./waveform";
import { defaultExportError, WaveformPreview } from "./WaveformPreview";
import type { TransportAction } from "./WaveformPreview";

import { Button } from "../ui/Button";
import { Tip } from "../ui/Tip";
import { classes } from "../ui/classes";
import styles from "./padEditor.module.css";

const cx = classes(styles);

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
  // Opens the on-screen keyboard over the panel, which stays open beneath it.
  onKeyboard?: () => void;
  // A save finished the panel, with its section ("generate", "new", "configure", "trim", "clear"). When given,
  // it is called instead of onClose for that ending (the shell closes the panel, or the tour moves on).
  onSaved?: (section: string) => void;
  // Draft id for this opening; a new one is made when absent.
  draftId?: string;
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
  const waveforms = useLoadedWaveforms();
  const { saved, generated } = waveforms;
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

  // The pad's MIDI note may change while the panel is open (the MIDI dialog over it, or learning): an unedited
  // note follows it, so that saving the configuration does not put the old one back.
  const padNote = padState?.note ?? 36;
  const shownNote = useRef(padNote);
  useEffect(() => {
    const before = shownNote.current;
    shownNote.current = padNote;
    if (before !== padNote) setCopy((current) => (current.note === before ? { ...current, note: padNote } : current));
  }, [padNote]);

  // A candidate loaded from a file proposes its file's name as the title of the new sample. On a pad with a
  // sample the title field belongs to that sample, which keeps its own (saving the candidate names the pad by
  // the file on the native side).
  const candidateTitle = d.draft !== null && !d.populated ? d.draft.candidateTitle : "";
  const candidateFile = d.draft?.sourceFile ?? "";
  const candidateRevision = d.revision;
  useEffect(() => {
    if (candidateTitle !== "") setCopy((current) => ({ ...current, title: candidateTitle }));
  }, [candidateTitle, candidateRevision]);

  // The draft is bracketed by this opening: closing the panel in any way closes it. A generation belongs to its
  // pad, so the native side keeps one running (only Cancel cancels it) and keeps an unsaved take waiting on
  // the pad until the producer discards the take itself.
  useEffect(() => {
    void latest.current.shell.send({ type: "beginPadEdit", index: pad, draftId });
    return () => void latest.current.shell.send({ type: "discardPadEdit", draftId });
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

  useWaveformLoads(draftId, d, retries, waveforms);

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

  const unsaved = unsavedEdits(d, padState, copy, editRange, saved.waveform?.totalFrames ?? 0);
  // Closing with unsaved work asks first; "Discard" drops the unsaved edits and closes.
  const [confirmClose, setConfirmClose] = useState(false);
  const requestClose = () => {
    if (anythingUnsaved(unsaved)) setConfirmClose(true);
    else props.onClose();
  };
  useDismissGuard(requestClose);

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
  const padName = padTitle !== "" ? `Pad ${pad + 1} · ${padTitle}` : `Pad ${pad + 1}`;
  // The pad's saved sound with its settings, as its own note plays it: the same command the pads send.
  const playPad = () => void send({ type: "trigger", index: pad });

  const shownRevision = d.shownWaveform?.revision ?? null;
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
      {...(onTrim !== undefined && shownRevision !== null
        ? { snap: (frame: number) => native.getZeroCrossing(draftId, d.source, shownRevision, frame) }
        : {})}
      overlay={
        generatingOverlay && d.generatingHere ? (
          <div className={cx("wave-overlay")} role="status">
            Generating...
          </div>
        ) : undefined
      }
    />
  );

  const configureView = () => (
    <ConfigureView
      index={pad}
      pad={padState}
      d={d}
      copy={copy}
      running={running}
      saveLabel={savingLabel(d.populated ? "Save Configuration" : "Save")}
      onChange={setCopy}
      onClear={() => setConfirmClear(true)}
      onBack={() => changeView("generate")}
      onSave={() =>
        void (d.populated
          ? save({ section: "configure", ...configureFields })
          : save({
              section: "new",
              ...configureFields,
              ...newSampleTrim(d.newSampleRange, generated.waveform?.totalFrames ?? 0),
            }))
      }
    />
  );

  const generateView = () => (
    <GenerateView
      d={d}
      copy={copy}
      running={running}
      saveLabel={savingLabel("Save Generation")}
      waveform={waveformPreview(
        d.playRange,
        d.source === "generated" && !d.populated
          ? (range) => {
              void sendPreview("stop");
              setTakeRange({ ...range, revision: d.revision });
            }
          : undefined,
        true,
      )}
      onChange={setCopy}
      onLoadFile={() =>
        void run(async () => {
          await sendPreview("stop");
          await send({ type: "loadAudioFile", draftId, index: pad });
        })
      }
      onCancel={() => void run(() => send({ type: "cancel" }))}
      onDiscardTake={() =>
        void run(async () => {
          await sendPreview("stop");
          await send({ type: "discardTake", draftId });
        })
      }
      onGenerate={() => void generate()}
      onSave={() => void save({ section: "generate" })}
      onAccept={() => changeView("configure")}
    />
  );

  const editView = () => (
    <EditView
      waveform={waveformPreview(
        editRange,
        (range) => {
          void sendPreview("stop");
          setEditRange(range);
        },
        false,
      )}
      saveBlocked={d.saveEditBlocked}
      saveLabel={savingLabel("Save Edit")}
      onSave={() =>
        void save({
          section: "trim",
          trimStartFrame: editRange.start,
          trimEndFrame: editRange.end === 0 ? (saved.waveform?.totalFrames ?? 0) : editRange.end,
        })
      }
    />
  );

  // Only the shown view is built.
  const views = { configure: configureView, edit: editView, generate: generateView };

  return (
    <section
      className={cx("pad-editor")}
      aria-label={`Pad ${pad + 1} editor`}
      aria-busy={running}
      data-draft-id={draftId}
      data-pad-index={pad}
    >
      <header className={cx("pad-editor-header")}>
        <div className={cx("pad-editor-heading")}>
          <Tip text={padName}>
            <h2>{padName}</h2>
          </Tip>
          <h3>{title}</h3>
        </div>
        <Tip text="Play the pad's saved sound with its settings">
          <Button
            small
            className={cx("play-pad")}
            disabled={!d.populated}
            onPointerDown={(event) => {
              if (event.button === 0) playPad();
            }}
            onKeyDown={(event) => {
              if (event.repeat || (event.key !== "Enter" && event.key !== " ")) return;
              event.preventDefault();
              playPad();
            }}
          >
            <Play size={14} aria-hidden />
            Play pad
          </Button>
        </Tip>
        {props.onKeyboard !== undefined && (
          <Tip text="On-screen keyboard">
            <Button variant="icon" framed aria-label="On-screen keyboard" onClick={props.onKeyboard}>
              <Piano size={16} aria-hidden />
            </Button>
          </Tip>
        )}
        {d.trimmingHelp && (
          <Tip text="Drag the handles to trim. Use arrow keys for 0.1 seconds, Shift for 1 second or Alt for 1 millisecond; + and - or the mouse wheel zoom.">
            <Button variant="icon" framed aria-label="Trimming help">
              <CircleHelp size={16} aria-hidden />
            </Button>
          </Tip>
        )}
        <Tip text="Close">
          <Button variant="icon" framed aria-label="Close" onClick={requestClose}>
            <X size={16} aria-hidden />
          </Button>
        </Tip>
      </header>
      {alert !== "" && (
        <div className={cx("pad-alert")} role="alert">
          <span>{alert}</span>
          {waveformError !== "" && <Button onClick={() => setRetries((count) => count + 1)}>Retry preview</Button>}
        </div>
      )}
      {/* A candidate from the user's own file says so, whichever view is shown. */}
      {candidateFile !== "" && (
        <p className={cx("candidate-source")} data-testid="candidate-source">
          From file: {candidateFile}
        </p>
      )}
      {d.populated ? (
        <Tabs.Root
          className={cx("pad-tabs-root")}
          value={view}
          onValueChange={(value) => changeView(value as PadEditorView)}
        >
          <Tabs.List className={cx("pad-tabs")} aria-label="Pad editor views">
            <Tabs.Trigger value="configure">Configure</Tabs.Trigger>
            <Tabs.Trigger value="edit">Edit</Tabs.Trigger>
            <Tabs.Trigger value="generate">Generate</Tabs.Trigger>
          </Tabs.List>
          <Tabs.Content className={cx("pad-tab-content")} value={view}>
            {views[view]()}
          </Tabs.Content>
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
      <ConfirmDialog
        open={confirmClose}
        title="Discard unsaved changes?"
        confirmLabel="Discard"
        cancelLabel="Keep editing"
        onCancel={() => setConfirmClose(false)}
        onConfirm={() => {
          setConfirmClose(false);
          props.onClose();
        }}
      >
        {closeQuestion(unsaved, pad, d.generatingHere || d.resumableHere, candidateFile)}
      </ConfirmDialog>
    </section>
  );
}

// What closing loses, and what it keeps: a generated take and a running generation stay with the pad.
function closeQuestion(unsaved: Unsaved, pad: number, generating: boolean, file: string): string {
  const lost: string[] = [];
  if (unsaved.take === "file") lost.push(`the sound from ${file}`);
  if (unsaved.settings) lost.push("the title, MIDI note or voice mode you changed");
  if (unsaved.trim) lost.push("the trim you set");
  const parts: string[] = [];
  if (lost.length > 0) {
    const list = lost.length === 1 ? lost[0] : `${lost.slice(0, -1).join(", ")} and ${lost[lost.length - 1]}`;
    parts.push(`Closing pad ${pad + 1}'s editor discards ${list}.`);
  }
  if (generating) parts.push("The generation goes on, and its take will wait on the pad.");
  else if (unsaved.take === "generated")
    parts.push("The take you have not saved waits on the pad: open the pad again to save it.");
  return parts.join(" ");
}
