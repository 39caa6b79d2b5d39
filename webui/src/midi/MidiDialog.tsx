import * as Dialog from "@radix-ui/react-dialog";
import { useCallback, useEffect, useRef, useState } from "react";
import type { CSSProperties, PointerEvent } from "react";
import { useShell } from "../bridge/shell";
import { noteLabel, noteLabels, noteName, padAccent } from "../ui/notes";
import * as native from "../bridge/native";
import { parseLearnClash } from "../bridge/schema";
import type { EditorState, LearnClash, PadState } from "../bridge/schema";
import { generalMidiLabel, useNoteMapping } from "../ui/useNoteMapping";
import { Button } from "../ui/Button";
import { PanelHead } from "../ui/PanelHead";
import { Select } from "../ui/Select";
import { classes } from "../ui/classes";
import dialog from "../ui/dialog.module.css";
import common from "../ui/common.module.css";
import styles from "./MidiDialog.module.css";

const cx = classes(dialog, common, styles);

export function MidiDialog(props: { state: EditorState; open: boolean; onClose(): void }) {
  const { state } = props;
  const { send } = useShell();
  const mapping = useNoteMapping(state);
  const clash = useLearnClash(props.open);
  const noteActions = [{ label: generalMidiLabel, run: mapping.generalMidi, disabled: state.busy }];
  return (
    <Dialog.Root open={props.open} onOpenChange={(open) => !open && props.onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className={cx("dialog-overlay")} />
        <Dialog.Content className={cx("dialog midi")} onCloseAutoFocus={(event) => event.preventDefault()}>
          <PanelHead title="MIDI Settings" description="Assign notes or learn them from your controller" />
          {clash.shown !== null && (
            <ClashOffer
              clash={clash.shown}
              busy={state.busy}
              onSwap={() => {
                const { pad, otherPad, note } = clash.shown!;
                clash.dismiss();
                void mapping.swap(pad, otherPad, note);
              }}
              onKeep={clash.dismiss}
            />
          )}
          <div className={cx("midi-list")}>
            {state.pads.map((pad, index) => {
              const learning = state.learningPad === index;
              return (
                <div className={cx("midi-row")} key={index} style={{ "--accent": padAccent(index) } as CSSProperties}>
                  <span className={cx("midi-pad")} id={`midi-pad-${index}`}>
                    Pad {index + 1}
                  </span>
                  <Select
                    name={`Pad ${index + 1} note`}
                    size="compact"
                    value={pad.note}
                    choices={noteLabels}
                    actions={noteActions}
                    disabled={state.busy}
                    onChange={(note) => void send({ type: "mapNote", index, note })}
                  />
                  <Button
                    small
                    className={cx(learning && "learning")}
                    aria-describedby={`midi-pad-${index}`}
                    disabled={state.busy}
                    onClick={() => {
                      clash.dismiss();
                      void send({ type: "learn", index: learning ? -1 : index });
                    }}
                  >
                    {learning ? "Play a note..." : "Learn"}
                  </Button>
                </div>
              );
            })}
          </div>
          <Keyboard pads={state.pads} />
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

// MIDI learn met a note another pad plays (the native side refused it): held until swapped, kept, a new
// learn or the dialog's closing.
function useLearnClash(open: boolean) {
  const [shown, setShown] = useState<LearnClash | null>(null);
  useEffect(() => {
    if (!open) {
      setShown(null);
      return;
    }
    return native.subscribe("learnClash", (value) => {
      const clash = parseLearnClash(value);
      if (clash !== null) setShown(clash);
    });
  }, [open]);
  return { shown, dismiss: useCallback(() => setShown(null), []) };
}

function ClashOffer(props: { clash: LearnClash; busy: boolean; onSwap(): void; onKeep(): void }) {
  const { pad, otherPad, note } = props.clash;
  return (
    <div className={cx("midi-clash")} role="alert">
      <p>
        {`${noteLabel(note)} already plays pad ${otherPad + 1}. Swap the notes of pad ${pad + 1} and pad ${otherPad + 1}?`}
      </p>
      <Button small variant="primary" disabled={props.busy} onClick={props.onSwap}>
        Swap notes
      </Button>
      <Button small onClick={props.onKeep}>
        Keep
      </Button>
    </div>
  );
}

const firstNote = 24;
const lastNote = 84;
const whiteWidth = 26;
const blackWidth = 16;
const isBlack = (note: number) => [1, 3, 6, 8, 10].includes(note % 12);

interface KeyShape {
  note: number;
  black: boolean;
  left: number;
}

const keys: KeyShape[] = (() => {
  const shapes: KeyShape[] = [];
  let whites = 0;
  for (let note = firstNote; note <= lastNote; ++note) {
    if (isBlack(note)) shapes.push({ note, black: true, left: whites * whiteWidth - blackWidth / 2 });
    else shapes.push({ note, black: false, left: whites++ * whiteWidth });
  }
  return shapes;
})();
const keyboardWidth = keys.filter((key) => !key.black).length * whiteWidth;

// The on-screen keyboard: one held note at a time; it is released on pointer release, cancel, lost capture,
// window blur and when the dialog closes.
export function Keyboard({ pads }: { pads: readonly PadState[] }) {
  const { send } = useShell();
  // The keys the pads answer, marked in each pad's colour.
  const padOf = new Map(pads.map((pad, index) => [pad.note, index]));
  const held = useRef<number | null>(null);
  const [pressed, setPressed] = useState<number | null>(null);

  const release = useCallback(() => {
    const note = held.current;
    if (note === null) return;
    held.current = null;
    setPressed(null);
    void send({ type: "noteOff", note });
  }, [send]);

  useEffect(() => {
    window.addEventListener("blur", release);
    return () => {
      window.removeEventListener("blur", release);
      release();
    };
  }, [release]);

  const press = (event: PointerEvent<HTMLButtonElement>, note: number) => {
    if (event.button !== 0) return;
    event.preventDefault();
    event.currentTarget.setPointerCapture?.(event.pointerId);
    release();
    held.current = note;
    setPressed(note);
    void send({ type: "noteOn", note });
  };

  // The keys keep their drawn proportions and shrink together when the dialog is narrower than the keyboard.
  const [scale, setScale] = useState(1);
  const frame = useRef<HTMLDivElement | null>(null);
  useEffect(() => {
    const element = frame.current;
    if (element === null || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => setScale(Math.min(1, (element.clientWidth - 20) / keyboardWidth)));
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  return (
    <div className={cx("keyboard-frame")} ref={frame} style={{ height: 110 * scale + 22 }}>
      <div
        className={cx("keyboard")}
        role="group"
        aria-label="On-screen MIDI keyboard"
        style={{ width: keyboardWidth, transform: scale < 1 ? `scale(${scale})` : undefined }}
      >
        {keys.map(({ note, black, left }) => {
          const pad = padOf.get(note);
          return (
            <button
              type="button"
              key={note}
              className={cx(
                `key ${black ? "black" : "white"}${pressed === note ? " down" : ""}${pad !== undefined ? " assigned" : ""}`,
              )}
              style={pad === undefined ? { left } : ({ left, "--accent": padAccent(pad) } as CSSProperties)}
              aria-label={pad === undefined ? noteLabel(note) : `${noteLabel(note)}, pad ${pad + 1}`}
              onPointerDown={(event) => press(event, note)}
              onPointerUp={release}
              onPointerCancel={release}
              onLostPointerCapture={release}
              onClick={(event) => {
                if (event.detail !== 0) return;
                // A keyboard activation plays the note once.
                void send({ type: "noteOn", note });
                void send({ type: "noteOff", note });
              }}
            >
              {/* The pad's number is drawn by the style sheet: the key's name already says it. */}
              {pad !== undefined && <span className={cx("key-pad")} data-pad={pad + 1} aria-hidden="true" />}
              {!black && note % 12 === 0 && <span className={cx("key-label")}>{noteName(note)}</span>}
            </button>
          );
        })}
      </div>
    </div>
  );
}
