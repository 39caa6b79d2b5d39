// Files dragged in from the file manager or a DAW. The native side says where a drag is and that files landed
// (a number and a count, never a path); the page shows the drop target under the pointer and answers with the
// place: the open pad editor makes the file its candidate, a pad with a sample opens its editor with the file
// as the candidate, an empty pad loads it at once, and the pads view fills the empty pads in order.

import { useEffect, useRef, useState } from "react";
import type { Command } from "../bridge/commands";
import { subscribe } from "../bridge/native";
import type { EditorState } from "../bridge/schema";
import { parseFileDrag, parseFilesDropped } from "../bridge/schema";
import { dropTargetAt } from "./dropTarget";

const marker = "data-drop-target";

export function useFileDrops(props: {
  state: EditorState;
  send(command: Command): Promise<unknown>;
  // Opens the pad's editor where the dropped file waits as its candidate.
  openPad(index: number): void;
}) {
  const [over, setOver] = useState(false);
  const latest = useRef(props);
  latest.current = props;

  useEffect(() => {
    let marked: Element | null = null;
    const mark = (element: Element | null) => {
      if (marked === element) return;
      marked?.removeAttribute(marker);
      marked = element;
      marked?.setAttribute(marker, "");
    };
    const stopDrag = subscribe("fileDrag", (payload) => {
      const drag = parseFileDrag(payload);
      if (drag === null) return;
      setOver(drag.over);
      mark(drag.over ? dropTargetAt(document, drag.x, drag.y).element : null);
    });
    const stopDrop = subscribe("filesDropped", (payload) => {
      const drop = parseFilesDropped(payload);
      setOver(false);
      mark(null);
      if (drop === null) return;
      const { state, send, openPad } = latest.current;
      const target = dropTargetAt(document, drop.x, drop.y);
      if (target.kind === "editor") {
        void send({ type: "placeDrop", dropId: drop.dropId, index: target.index, draftId: target.draftId });
      } else if (target.kind === "pad") {
        void send({ type: "placeDrop", dropId: drop.dropId, index: target.index });
        // One file on a pad with a sample waits in that pad's editor until the user saves it.
        if (drop.count === 1 && state.pads[target.index]?.populated === true) openPad(target.index);
      } else {
        void send({ type: "placeDrop", dropId: drop.dropId });
      }
    });
    return () => {
      stopDrag();
      stopDrop();
      mark(null);
    };
  }, []);

  return over;
}
