/// <reference types="node" />
// @vitest-environment node
// The committed exampleCommands.json, which the native tests dispatch, must be exactly the typed list.

import { readFileSync, writeFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { exampleCommands } from "./exampleCommands";

const path = fileURLToPath(new URL("./exampleCommands.json", import.meta.url));
const written = `${JSON.stringify(exampleCommands, null, 2)}\n`;
const regenerate =
  "exampleCommands.json differs from exampleCommands.ts; regenerate it from webui/ with " +
  "VELTO_WRITE_EXAMPLE_COMMANDS=1 node node_modules/vitest/vitest.mjs run src/bridge/exampleCommands.test.ts";

describe("example commands", () => {
  it("exampleCommands.json is the typed list", () => {
    if (process.env.VELTO_WRITE_EXAMPLE_COMMANDS === "1") writeFileSync(path, written);
    expect(readFileSync(path, "utf8"), regenerate).toBe(written);
  });
});
