// Files dragged in from the file manager or a DAW. The native side says where a drag is and that files landed
// (a number and a count, never a path); the page shows the drop target under the pointer and answers with the
// place it landed (the open pad editor, one pad, or the pads view). What the files then do is decided on the
// native side, which asks the page to open a pad's editor when a file waits there as the pad's candidate.

import { useEffect, useRef, useState } from "react";
import type { Command } from "../bridge/commands";
import { subscribe } from "../bridge/native";
import { parseFileDrag, parseFilesDropped, parseOpenPadEditor } from "../bridge/schema";
import { dropTargetAt } from "./dropTarget";

const marker = "data-drop-target";

export function useFileDrops(props: {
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
      const target = dropTargetAt(document, drop.x, drop.y);
      const { send } = latest.current;
      if (target.kind === "editor") {
        void send({ type: "placeDrop", dropId: drop.dropId, index: target.index, draftId: target.draftId });
      } else if (target.kind === "pad") {
        void send({ type: "placeDrop", dropId: drop.dropId, index: target.index });
      } else {
        void send({ type: "placeDrop", dropId: drop.dropId });
      }
    });
    const stopOpen = subscribe("openPadEditor", (payload) => {
      const open = parseOpenPadEditor(payload);
      if (open !== null) latest.current.openPad(open.index);
    });
    return () => {
      stopDrag();
      stopDrop();
      stopOpen();
      mark(null);
    };
  }, []);

  return over;
}
