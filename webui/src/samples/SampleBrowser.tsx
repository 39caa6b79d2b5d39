// The sample browser ("Samples" view): saved kit presets, their samples to drag into the host, and the
// export storage footer. The shell shows it in the content area; this module owns everything inside it.

import * as Dialog from "@radix-ui/react-dialog";
import { FolderOpen, GripVertical, RefreshCw, Trash2 } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import * as native from "../bridge/native";
import type { EditorState, ExportStorage, PresetDetails, PresetEntry, PresetSample } from "../bridge/schema";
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
import "./samples.css";

export interface SampleBrowserProps {
  // The latest state object from the native side.
  state: EditorState;
}

type ListState = { kind: "loading" } | { kind: "failed" } | { kind: "ready"; presets: PresetEntry[] };

export function SampleBrowser(_props: SampleBrowserProps) {
  const [list, setList] = useState<ListState>({ kind: "loading" });
  const [selected, setSelected] = useState<string | null>(null);
  const [details, setDetails] = useState<PresetDetails | null>(null);
  const [detailsLoading, setDetailsLoading] = useState(false);
  const [detailsFailure, setDetailsFailure] = useState("");
  const [dragErrors, setDragErrors] = useState<Record<string, string>>({});
  const [storage, setStorage] = useState<ExportStorage | null>(null);
  const [footerError, setFooterError] = useState("");
  const [confirmClear, setConfirmClear] = useState(false);
  const [clearing, setClearing] = useState(false);
  const [clearError, setClearError] = useState("");

  // Only the newest request of each kind may change what is shown.
  const requests = useRef({ list: 0, details: 0, storage: 0 });
  const selectedRef = useRef<string | null>(null);
  selectedRef.current = selected;

  const loadStorage = useCallback(() => {
    const request = ++requests.current.storage;
    native.getExportStorage().then(
      (answer) => {
        if (request !== requests.current.storage) return;
        setStorage(answer);
        setFooterError("");
      },
      (error: unknown) => {
        if (request !== requests.current.storage) return;
        // A broken answer forgets the figures; a failed call keeps the last ones.
        if (error instanceof native.InvalidResponseError) setStorage(null);
        setFooterError(texts.storageFailed);
      },
    );
  }, []);

  const loadDetails = useCallback((preset: PresetEntry) => {
    const request = ++requests.current.details;
    setDetailsLoading(true);
    native.getPresetSamples(preset.id).then(
      (answer) => {
        if (request !== requests.current.details) return;
        setDetailsLoading(false);
        setDetails(answer);
        setDetailsFailure("");
        setDragErrors({});
      },
      (error: unknown) => {
        if (request !== requests.current.details) return;
        setDetailsLoading(false);
        // A broken answer has no message of its own: the default one is shown.
        const message = error instanceof native.InvalidResponseError ? "" : errorText(error, "");
        setDetailsFailure(detailsError(preset.title, message));
      },
    );
  }, []);

  const loadList = useCallback(() => {
    const request = ++requests.current.list;
    setList({ kind: "loading" });
    native.getPresets().then(
      (presets) => {
        if (request !== requests.current.list) return;
        setList({ kind: "ready", presets });
        const id = selectPreset(presets, selectedRef.current);
        setSelected(id);
        const preset = presets.find((entry) => entry.id === id);
        if (preset !== undefined) loadDetails(preset);
        else {
          setDetails(null);
          setDetailsFailure("");
        }
      },
      () => {
        if (request === requests.current.list) setList({ kind: "failed" });
      },
    );
  }, [loadDetails]);

  const refresh = useCallback(() => {
    loadList();
    loadStorage();
  }, [loadList, loadStorage]);

  useEffect(() => {
    refresh();
    window.addEventListener("focus", loadStorage);
    return () => window.removeEventListener("focus", loadStorage);
  }, [refresh, loadStorage]);

  const choose = (preset: PresetEntry) => {
    if (preset.id === selected) return;
    setSelected(preset.id);
    loadDetails(preset);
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

  const presets = list.kind === "ready" ? list.presets : [];
  const selectedEntry = presets.find((entry) => entry.id === selected);
  const status = list.kind === "loading" ? texts.loadingPresets : detailsLoading ? texts.loadingSamples : "";

  return (
    <section className="samples" aria-label="Samples">
      <header className="samples-header">
        <h2>Samples</h2>
        <p className="samples-status" role="status">
          {status}
        </p>
        <button type="button" onClick={refresh}>
          <RefreshCw size={14} aria-hidden />
          Refresh
        </button>
      </header>
      <div className="samples-body">
        <nav className="samples-presets" aria-labelledby="samples-presets-heading">
          <h3 id="samples-presets-heading">Saved presets</h3>
          {list.kind === "failed" && <p role="alert">{texts.listFailed}</p>}
          {list.kind === "ready" && presets.length === 0 && <p>{texts.noPresets}</p>}
          <ul>
            {presets.map((preset) => (
              <li key={preset.id}>
                <button
                  type="button"
                  aria-pressed={preset.id === selected}
                  className={preset.id === selected ? "selected" : ""}
                  onClick={() => choose(preset)}
                >
                  {preset.title}
                </button>
              </li>
            ))}
          </ul>
        </nav>
        {/* Focusable, so a keyboard user can scroll a long list of samples. */}
        <div className="samples-details" tabIndex={0} role="region" aria-label="Preset details">
          {detailsFailure !== "" && <p role="alert">{detailsFailure}</p>}
          {details !== null && (
            <>
              <h3>{details.title !== "" ? details.title : (selectedEntry?.title ?? "")}</h3>
              {details.description !== "" && <p className="samples-description">{details.description}</p>}
              {details.samples.length === 0 ? (
                <p>{texts.noSamples}</p>
              ) : (
                <ul className="samples-rows" aria-label="Preset samples">
                  {details.samples.map((sample) => {
                    const error = dragErrors[`${details.presetId}\n${sample.index}`] ?? "";
                    return (
                      <li key={sample.index} className="samples-row">
                        <div className="samples-text">
                          <strong>{sample.title}</strong>
                          <span className="samples-meta">{sampleLine(sample)}</span>
                          <span className="samples-prompt">{sample.prompt}</span>
                        </div>
                        <span className="samples-duration">{durationText(sample.duration)}</span>
                        <div className="samples-drag">
                          <button
                            type="button"
                            className="icon-button"
                            aria-label={dragLabel(sample.title)}
                            title="Drag WAV to your DAW"
                            disabled={sample.exportId === ""}
                            onPointerDown={(event) => {
                              // Pointer events still reach a disabled button.
                              if (event.button === 0 && sample.exportId !== "") void drag(sample, details.presetId);
                            }}
                          >
                            <GripVertical size={16} aria-hidden />
                          </button>
                          {error !== "" && (
                            <span className="samples-error" role="alert">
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
      <footer className="samples-footer">
        <div className="samples-storage">
          <span>{storageText(storage)}</span>
          <span className="samples-hint">WAVs are created only when you drag a sample.</span>
          {footerError !== "" && (
            <span className="samples-error" role="alert">
              {footerError}
            </span>
          )}
        </div>
        <button
          type="button"
          aria-label="Open outtakes folder"
          onClick={() => void openFolder("openRejectedGenerationsFolder", texts.outtakesDefault)}
        >
          <FolderOpen size={14} aria-hidden />
          Outtakes
        </button>
        <button type="button" onClick={() => void openFolder("openExportsFolder", texts.exportsDefault)}>
          <FolderOpen size={14} aria-hidden />
          Exports
        </button>
        <button
          type="button"
          disabled={storage === null || storage.files === 0 || clearing}
          onClick={() => {
            setClearError("");
            setConfirmClear(true);
          }}
        >
          <Trash2 size={14} aria-hidden />
          Clear exports
        </button>
      </footer>
      <Dialog.Root open={confirmClear} onOpenChange={(open) => !clearing && setConfirmClear(open)}>
        <Dialog.Portal>
          <Dialog.Overlay className="samples-overlay" />
          <Dialog.Content className="samples-dialog">
            <Dialog.Title>Clear exported WAVs?</Dialog.Title>
            <Dialog.Description>
              Make sure your DAW has copied these files into its projects before clearing them. Saved presets and pad
              samples are kept, and WAVs can be exported again by dragging.
            </Dialog.Description>
            {clearError !== "" && (
              <p className="samples-error" role="alert">
                {clearError}
              </p>
            )}
            <div className="samples-dialog-actions">
              <Dialog.Close asChild>
                <button type="button" disabled={clearing}>
                  Cancel
                </button>
              </Dialog.Close>
              <button type="button" className="danger" disabled={clearing} onClick={() => void clear()}>
                {clearing ? "Clearing..." : "Clear exported WAVs"}
              </button>
            </div>
          </Dialog.Content>
        </Dialog.Portal>
      </Dialog.Root>
    </section>
  );
}
