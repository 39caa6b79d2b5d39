// Where files dragged in from outside would land: the open pad editor, one pad, or the pads view as a whole.

export type DropTarget =
  | { kind: "editor"; element: Element; draftId: string; index: number }
  | { kind: "pad"; element: Element; index: number }
  | { kind: "pads"; element: Element | null };

const padIndex = (element: Element): number | null => {
  const index = Number(element.getAttribute("data-pad-index"));
  return Number.isInteger(index) && index >= 0 && index < 8 ? index : null;
};

export function dropTargetAt(root: Document, x: number, y: number): DropTarget {
  const hit = root.elementFromPoint(x, y);
  // An open pad editor takes every drop on it.
  const editor = hit?.closest("[data-draft-id]") ?? root.querySelector("[data-draft-id]");
  if (editor !== null) {
    const draftId = editor.getAttribute("data-draft-id") ?? "";
    const index = padIndex(editor);
    if (draftId !== "" && index !== null) return { kind: "editor", element: editor, draftId, index };
  }
  const pad = hit?.closest("[data-pad-index]") ?? null;
  if (pad !== null) {
    const index = padIndex(pad);
    if (index !== null) return { kind: "pad", element: pad, index };
  }
  return { kind: "pads", element: hit?.closest("[data-drop-area]") ?? null };
}
