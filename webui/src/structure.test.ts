// @vitest-environment node
// The page's lint rules hold its structure: an import they could not resolve, or a rule left out of the config,
// would pass every file unseen, so a few imports are linted here as if written in the page's own folders.

import { ESLint } from "eslint";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

const cwd = fileURLToPath(new URL("..", import.meta.url));

// The probes are no files on disk, which the cycle rule cannot follow; it is tried on a real one below.
const withoutCycles = new ESLint({ cwd, overrideConfig: { rules: { "import/no-cycle": "off" } } });

// The import rules' findings (the probes' names go unused, which other rules would say).
async function refusals(file: string, source: string, eslint = withoutCycles): Promise<string[]> {
  const [result] = await eslint.lintText(source, { filePath: file });
  return (result?.messages ?? [])
    .map((message) => message.ruleId ?? message.message)
    .filter((rule) => !rule.startsWith("@typescript-eslint/"));
}

describe("the page's structure", () => {
  it.each([
    ["a feature, another feature", "src/pads/Probe.ts", 'import { MixerView } from "../mixer/MixerView";'],
    ["a feature, the shell", "src/pads/Probe.ts", 'import type { Panel } from "../app/usePanels";'],
    ["a feature, the page's root", "src/mixer/Probe.ts", 'import App from "../App";'],
    ["a feature, the tests' helpers", "src/pads/Probe.ts", 'import { makePad } from "../test/fixtures";'],
    ["ui/, a feature", "src/ui/Probe.ts", 'import { MidiDialog } from "../midi/MidiDialog";'],
    ["bridge/, ui/", "src/bridge/Probe.ts", 'import { Button } from "../ui/Button";'],
    ["the tests' helpers, a feature", "src/test/Probe.ts", 'import { PadsView } from "../pads/PadsView";'],
  ])("refuses %s", async (_name, file, source) => {
    expect(await refusals(file, source)).toEqual(["import/no-restricted-paths"]);
  });

  it.each([
    [
      "a feature, bridge/, ui/ and its own folder",
      "src/padEditor/Probe.ts",
      'import * as native from "../bridge/native";\nimport { Button } from "../ui/Button";\nimport { derive } from "./rules";',
    ],
    ["a feature's test, the tests' helpers", "src/pads/Probe.test.ts", 'import { makePad } from "../test/fixtures";'],
    ["ui/, bridge/", "src/ui/Probe.ts", 'import { maxTune } from "../bridge/limits";'],
    ["the shell, a feature", "src/app/Probe.ts", 'import { PadsView } from "../pads/PadsView";'],
  ])("lets %s in", async (_name, file, source) => {
    expect(await refusals(file, source)).toEqual([]);
  });

  it("refuses an import cycle", async () => {
    // The schema reads the limits: the limits may not read the schema back.
    expect(
      await refusals("src/bridge/limits.ts", 'import { trackTypes } from "./schema";', new ESLint({ cwd })),
    ).toEqual(["import/no-cycle"]);
  });

  it("refuses an import it cannot resolve", async () => {
    expect(await refusals("src/pads/Probe.ts", 'import { nothing } from "../mixer/Nowhere";')).toEqual([
      "import/no-unresolved",
    ]);
  });
});
