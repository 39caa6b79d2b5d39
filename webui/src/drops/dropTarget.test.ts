import { afterEach, describe, expect, it } from "vitest";
import { dropTargetAt } from "./dropTarget";

// What lies under a drop decides where its files go; the page knows only positions, never paths.
describe("drop target", () => {
  afterEach(() => {
    document.body.innerHTML = "";
  });

  const under = (selector: string | null) => {
    const element = selector === null ? null : document.querySelector(selector);
    Object.defineProperty(document, "elementFromPoint", { configurable: true, value: () => element });
  };

  it.each([
    ["a pad's face", `<div data-pad-index="3"><span id="hit"></span></div>`, "#hit", { kind: "pad", index: 3 }],
    ["the pads view between pads", `<div data-drop-area id="hit"></div>`, "#hit", { kind: "pads" }],
    ["nothing at all", `<div></div>`, null, { kind: "pads" }],
    ["an out-of-range pad", `<div data-pad-index="9" id="hit"></div>`, "#hit", { kind: "pads" }],
    [
      "the open pad editor, wherever the drop lands",
      `<section data-draft-id="d7" data-pad-index="5"></section><div data-pad-index="1" id="hit"></div>`,
      "#hit",
      { kind: "editor", draftId: "d7", index: 5 },
    ],
  ])("%s", (_name, html, hit, expected) => {
    document.body.innerHTML = html;
    under(hit);
    const target = dropTargetAt(document, 10, 10);
    expect(target).toMatchObject(expected);
  });
});
