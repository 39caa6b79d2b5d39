// The sample browser ("Samples" view): saved kit presets, their samples to drag into the host, and the
// export storage footer. The shell shows it in the content area; this module owns everything inside it.

import { ConfirmDialog } from "../ui/ConfirmDialog";
import { FolderOpen, GripVertical, Play, RefreshCw, Square, Trash2 } from "lucide-react";
import { useRef, useState } from "react";
import { useRequest } from "../bridge/useRequest";
import { useMetersSelector } from "../bridge/meters";
import * as native from "../bridge/native";
import type { EditorState, ExportStorage, PresetEntry, PresetSample } from "../bridge/schema";
import {
  detailsError,
  dragLabel,
  durationText,
  errorText,
  sampleLine,
  selectPreset,
  storageText,
  texts,
} from "./rules";

import { Button } from "../ui/Button";
import { classes } from "../ui/classes";
import { Select } from "../ui/Select";
import { Tip } from "../ui/Tip";
import styles from "./SampleBrowser.module.css";

const cx = classes(styles);

const padChoices = Array.from({ length: 8 }, (_, pad) => ({ value: pad, label: `Pad ${pad + 1}` }));

export interface SampleBrowserProps {
  // The latest state object from the native side.
  state: EditorState;
  // Opens a pad's editor, where a sample loaded onto the pad waits as its candidate.
  onOpenPad?: (index: number) => void;
}

export function SampleBrowser(props: SampleBrowserProps) {
  const [selected, setSelected] = useState<string | null>(null);
  // Counts the list's answers, so every new list loads the selected preset's details again.
  const [listings, setListings] = useState(0);
  const [dragErrors, setDragErrors] = useState<Record<string, string>>({});
  const [footerError, setFooterError] = useState("");
  const [confirmClear, setConfirmClear] = useState(false);
  const [clearing, setClearing] = useState(false);
  const [clearError, setClearError] = useState("");

  // The sample last auditioned here; its button shows Stop while the preview player plays it.
  const [auditioned, setAuditioned] = useState("");
  const browserPlaying = useMetersSelector(
    (meters) => meters !== null && meters.preview.source === "browser" && meters.preview.playing,
  );
  const selectedRef = useRef<string | null>(null);
  selectedRef.current = selected;

  const list = useRequest(native.getPresets, [], {
    onSuccess: (presets) => {
      setSelected(selectPreset(presets, selectedRef.current));
      setListings((count) => count + 1);
    },
  });
  const storage = useRequest(native.getExportStorage, [], {
    reloadOnFocus: true,
    onSuccess: () => setFooterError(""),
    onError: () => setFooterError(texts.storageFailed),
  });
  // The list is shown only while it is current; the selection and its details follow the last good one.
  const presets = !list.loading && list.error === undefined ? (list.data ?? []) : [];
  const selectedEntry = (list.data ?? []).find((entry) => entry.id === selected);
  const details = useRequest(
    () => native.getPresetSamples(selectedEntry?.id ?? ""),
    selectedEntry === undefined ? null : [selectedEntry.id, listings],
    { onSuccess: () => setDragErrors({}) },
  );

  const loadStorage = storage.reload;
  const refresh = () => {
    list.reload();
    storage.reload();
  };

  // A broken answer has no message of its own: the default one is shown.
  const detailsFailure =
    details.error === undefined || selectedEntry === undefined
      ? ""
      : detailsError(
          selectedEntry.title,
          details.error instanceof native.InvalidResponseError ? "" : errorText(details.error, ""),
        );
  // A broken storage answer forgets the figures; a failed call keeps the last ones.
  const shownStorage: ExportStorage | null =
    storage.error instanceof native.InvalidResponseError ? null : (storage.data ?? null);

  const choose = (preset: PresetEntry) => {
    if (preset.id !== selected) setSelected(preset.id);
  };

  const drag = async (sample: PresetSample, presetId: string) => {
    const key = `${presetId}\n${sample.index}`;
    setDragErrors((current) => ({ ...current, [key]: "" }));
    try {
      await native.armSampleDrag(presetId, sample.index, sample.exportId);
    } catch (error) {
      setDragErrors((current) => ({ ...current, [key]: errorText(error, texts.dragDefault) }));
    }
    loadStorage();
  };

  const audition = async (sample: PresetSample, presetId: string, playing: boolean) => {
    const key = `${presetId}\n${sample.index}`;
    setAuditioned(playing ? "" : key);
    try {
      await native.command({
        type: "previewPresetSample",
        preset: presetId,
        index: sample.index,
        action: playing ? "stop" : "play",
      });
    } catch (error) {
      setDragErrors((current) => ({ ...current, [key]: errorText(error, texts.dragDefault) }));
    }
  };
  // Loading goes through the pad's draft: the pad's editor opens with the sample as its candidate.
  const loadOntoPad = async (sample: PresetSample, presetId: string, pad: number) => {
    const key = `${presetId}\n${sample.index}`;
    try {
      await native.command({ type: "loadPresetSample", preset: presetId, index: sample.index, pad });
      props.onOpenPad?.(pad);
    } catch (error) {
      setDragErrors((current) => ({ ...current, [key]: errorText(error, texts.dragDefault) }));
    }
  };

  // Folder buttons report in the footer only, never as a notification.
  const openFolder = async (type: "openRejectedGenerationsFolder" | "openExportsFolder", fallback: string) => {
    setFooterError("");
    try {
      await native.command({ type });
    } catch (error) {
      setFooterError(errorText(error, fallback));
    }
  };

  const clear = async () => {
    setClearing(true);
    setClearError("");
    try {
      await native.clearExports();
      setConfirmClear(false);
      loadStorage();
    } catch (error) {
      setClearError(errorText(error, texts.clearDefault));
    } finally {
      setClearing(false);
    }
  };

  const listFailed = !list.loading && list.error !== undefined;
  const status = list.loading ? texts.loadingPresets : details.loading ? texts.loadingSamples : "";
  const shownDetails = details.data ?? null;

  return (
    <section className={cx("samples")} aria-label="Samples">
      <header className={cx("samples-header")}>
        <h2>Samples</h2>
        <p className={cx("samples-status")} role="status">
          {status}
        </p>
        <Button onClick={refresh}>
          <RefreshCw size={14} aria-hidden />
          Refresh
        </Button>
      </header>
      <div className={cx("samples-body")}>
        <nav className={cx("samples-presets")} aria-labelledby="samples-presets-heading">
          <h3 id="samples-presets-heading">Saved presets</h3>
          {listFailed && <p role="alert">{texts.listFailed}</p>}
          {!list.loading && !listFailed && presets.length === 0 && <p>{texts.noPresets}</p>}
          <ul>
            {presets.map((preset) => (
              <li key={preset.id}>
                <button
                  type="button"
                  aria-pressed={preset.id === selected}
                  className={cx(preset.id === selected ? "selected" : "")}
                  onClick={() => choose(preset)}
                >
                  {preset.title}
                </button>
              </li>
            ))}
          </ul>
        </nav>
        {/* Focusable, so a keyboard user can scroll a long list of samples. */}
        <div className={cx("samples-details")} tabIndex={0} role="region" aria-label="Preset details">
          {detailsFailure !== "" && <p role="alert">{detailsFailure}</p>}
          {shownDetails !== null && (
            <>
              <h3>
                {shownDetails.title !== ""
                  ? shownDetails.title
                  : (presets.find((entry) => entry.id === selected)?.title ?? "")}
              </h3>
              {shownDetails.description !== "" && (
                <p className={cx("samples-description")}>{shownDetails.description}</p>
              )}
              {shownDetails.samples.length === 0 ? (
                <p>{texts.noSamples}</p>
              ) : (
                <ul className={cx("samples-rows")} aria-label="Preset samples">
                  {shownDetails.samples.map((sample) => {
                    const key = `${shownDetails.presetId}\n${sample.index}`;
                    const error = dragErrors[key] ?? "";
                    const playing = browserPlaying && auditioned === key;
                    return (
                      <li key={sample.index} className={cx("samples-row")}>
                        <div className={cx("samples-text")}>
                          <strong>{sample.title}</strong>
                          <span className={cx("samples-meta")}>{sampleLine(sample)}</span>
                          <span className={cx("samples-prompt")}>{sample.prompt}</span>
                        </div>
                        <span className={cx("samples-duration")}>{durationText(sample.duration)}</span>
                        <div className={cx("samples-use")}>
                          <Tip text={playing ? "Stop" : "Play"}>
                            <Button
                              variant="icon"
                              framed
                              aria-label={`${playing ? "Stop" : "Play"} ${sample.title}`}
                              onClick={() => void audition(sample, shownDetails.presetId, playing)}
                            >
                              {playing ? <Square size={16} aria-hidden /> : <Play size={16} aria-hidden />}
                            </Button>
                          </Tip>
                          <Select
                            name={`Load ${sample.title} onto pad`}
                            size="compact"
                            className={cx("samples-load")}
                            value={null}
                            placeholder="Load onto pad…"
                            choices={padChoices}
                            onChange={(pad) => void loadOntoPad(sample, shownDetails.presetId, pad)}
                          />
                        </div>
                        <div className={cx("samples-drag")}>
                          <Tip text="Drag WAV to your DAW">
                            <Button
                              variant="icon"
                              framed
                              aria-label={dragLabel(sample.title)}
                              disabled={sample.exportId === ""}
                              onPointerDown={(event) => {
                                // Pointer events still reach a disabled button.
                                if (event.button === 0 && sample.exportId !== "")
                                  void drag(sample, shownDetails.presetId);
                              }}
                            >
                              <GripVertical size={16} aria-hidden />
                            </Button>
                          </Tip>
                          {error !== "" && (
                            <span className={cx("samples-error")} role="alert">
                              {error}
                            </span>
                          )}
                        </div>
                      </li>
                    );
                  })}
                </ul>
              )}
            </>
          )}
        </div>
      </div>
      <footer className={cx("samples-footer")}>
        <div className={cx("samples-storage")}>
          <span>{storageText(shownStorage)}</span>
          <span className={cx("samples-hint")}>WAVs are created only when you drag a sample.</span>
          {footerError !== "" && (
            <span className={cx("samples-error")} role="alert">
              {footerError}
            </span>
          )}
        </div>
        <Button
          aria-label="Open outtakes folder"
          onClick={() => void openFolder("openRejectedGenerationsFolder", texts.outtakesDefault)}
        >
          <FolderOpen size={14} aria-hidden />
          Outtakes
        </Button>
        <Button onClick={() => void openFolder("openExportsFolder", texts.exportsDefault)}>
          <FolderOpen size={14} aria-hidden />
          Exports
        </Button>
        <Button
          disabled={shownStorage === null || shownStorage.files === 0 || clearing}
          onClick={() => {
            setClearError("");
            setConfirmClear(true);
          }}
        >
          <Trash2 size={14} aria-hidden />
          Clear exports
        </Button>
      </footer>
      <ConfirmDialog
        open={confirmClear}
        title="Clear exported WAVs?"
        confirmLabel="Clear exported WAVs"
        busyLabel="Clearing..."
        busy={clearing}
        error={clearError}
        onCancel={() => setConfirmClear(false)}
        onConfirm={() => void clear()}
      >
        Make sure your DAW has copied these files into its projects before clearing them. Saved presets and pad samples
        are kept, and WAVs can be exported again by dragging.
      </ConfirmDialog>
    </section>
  );
}
