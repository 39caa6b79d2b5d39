// What both browser runners share: the one state fixture (the demo kit's state, as the page's own tests use it),
// the saved presets, and the fake native side's init script.

import { readFileSync } from "node:fs";

const read = (name) => readFileSync(new URL(name, import.meta.url), "utf8");

export const demoState = JSON.parse(read("../src/test/demoState.json"));

export const presets = [
  { id: "/presets/Demo Kit.veltokit", title: "Demo Kit", current: true },
  { id: "/presets/Lo-fi Set.veltokit", title: "Lo-fi Set", current: false },
];

const fakeNative = read("./fakeNative.js").trim().replace(/;$/, "");

// The init script that installs the fake with this configuration (see fakeNative.js).
export const fakeNativeScript = (config) => `(${fakeNative})(${JSON.stringify(config)});`;
