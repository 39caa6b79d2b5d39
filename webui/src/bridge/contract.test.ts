/// <reference types="node" />
// @vitest-environment node
// The bridge's real output, written by the native tests into the folder VELTO_CONTRACT_DIR names, read with the
// strict schemas: a field the native side renames, retypes, drops or adds without the page knowing fails here.

import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import * as v from "valibot";
import { describe, expect, it } from "vitest";
import { strictSchemas } from "./schema";

const folder = process.env.VELTO_CONTRACT_DIR;

// The schema of each file, by the longest prefix of its name.
const byPrefix: Record<string, v.GenericSchema> = {
  state: strictSchemas.state,
  meters: strictSchemas.meters,
  presets: strictSchemas.presets,
  waveform: strictSchemas.waveform,
  "preset-samples": strictSchemas.presetSamplesAnswer,
  "export-storage": strictSchemas.exportStorage,
  "pad-overviews": strictSchemas.padOverviews,
  "learn-clash": strictSchemas.learnClash,
  "open-pad-editor": strictSchemas.openPadEditor,
};

const scenarios = [
  "state-empty-kit.json",
  "state-full-kit-generating.json",
  "meters.json",
  "presets.json",
  "waveform.json",
  "preset-samples.json",
  "preset-samples-failure.json",
  "export-storage.json",
  "pad-overviews.json",
  "learn-clash.json",
  "open-pad-editor.json",
];

function schemaFor(file: string): v.GenericSchema | undefined {
  const prefix = Object.keys(byPrefix)
    .filter((name) => file.startsWith(name))
    .sort((a, b) => b.length - a.length)[0];
  return prefix === undefined ? undefined : byPrefix[prefix];
}

// Says why a test did not run when the folder is not given.
const named = (name: string) => (folder === undefined ? `${name} (skipped: VELTO_CONTRACT_DIR is not set)` : name);

const read = (file: string): unknown => JSON.parse(readFileSync(join(folder ?? "", file), "utf8"));

describe("the contract with the native side", () => {
  it("picks each file's schema by its longest prefix", () => {
    expect(schemaFor("preset-samples-failure.json")).toBe(strictSchemas.presetSamplesAnswer);
    expect(schemaFor("presets.json")).toBe(strictSchemas.presets);
    expect(schemaFor("state-anything.json")).toBe(strictSchemas.state);
    expect(schemaFor("notes.json")).toBeUndefined();
  });

  it.skipIf(folder === undefined)(named("parses every file of the bridge's real output"), () => {
    const files = readdirSync(folder ?? "").filter((file) => file.endsWith(".json"));
    expect(
      scenarios.filter((file) => !files.includes(file)),
      "scenario files missing",
    ).toEqual([]);
    const problems: string[] = [];
    for (const file of files.sort()) {
      const schema = schemaFor(file);
      if (schema === undefined) {
        problems.push(`${file}: no schema has a prefix of this name`);
        continue;
      }
      const result = v.safeParse(schema, read(file));
      if (!result.success)
        for (const issue of result.issues)
          problems.push(`${file}: ${v.getDotPath(issue) ?? "(root)"}: ${issue.message}`);
    }
    expect(problems).toEqual([]);
  });

  // The scenarios must be what their names say, or the files would test less than they claim.
  it.skipIf(folder === undefined)(named("holds the scenarios its names say"), () => {
    const empty = v.parse(strictSchemas.state, read("state-empty-kit.json"));
    expect(empty.pads.some((pad) => pad.populated)).toBe(false);
    expect(empty.draft).toBeNull();
    const full = v.parse(strictSchemas.state, read("state-full-kit-generating.json"));
    expect(full.pads.every((pad) => pad.populated)).toBe(true);
    expect(full.busy).toBe(true);
    expect(full.draft).not.toBeNull();
    expect(typeof read("preset-samples-failure.json")).toBe("string");
    expect(typeof read("preset-samples.json")).toBe("object");
  });
});
