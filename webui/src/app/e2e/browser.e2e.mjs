// Browser tests of the pad editor panel and the sample browser: the harness page built with Vite, shown in
// Debian's Chromium through playwright-core, against the browser tests' one fake native side (e2e/fakeNative.js).
//   node src/app/e2e/browser.e2e.mjs [--out <harness build folder>] [--screenshots <folder>]
// Chromium comes from the system (/usr/bin/chromium, or VELTO_CHROMIUM); nothing is downloaded.

import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { extname, join, resolve } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { build } from "vite";
import { demoState, fakeNativeScript } from "../../../e2e/fixtures.mjs";

const here = fileURLToPath(new URL(".", import.meta.url));
const option = (name, fallback) => {
  const index = process.argv.indexOf(name);
  return index >= 0 && process.argv[index + 1] !== undefined ? resolve(process.argv[index + 1]) : fallback;
};
const outDir = option("--out", resolve(here, "../../../../build/webui/pad-harness"));
const shotDir = option("--screenshots", resolve(here, "../../../../build/screenshots"));
const executablePath = process.env.VELTO_CHROMIUM ?? "/usr/bin/chromium";
const origin = "http://velto.test";

const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".ttf": "font/ttf" };

let browser;
before(async () => {
  await build({ configFile: join(here, "vite.config.mjs"), build: { outDir } });
  mkdirSync(shotDir, { recursive: true });
  if (!existsSync(executablePath)) throw new Error(`Chromium not found at ${executablePath}`);
  browser = await chromium.launch({ executablePath, args: ["--no-sandbox"] });
});
after(async () => {
  await browser?.close();
});

// ---------------------------------------------------------------------------------------------------------
// State objects and waveforms.

const pad = (index, over = {}) => ({
  title: "",
  prompt: "",
  trackType: "Instrument",
  note: 36 + index,
  seconds: 2,
  monophonic: false,
  gainDb: 0,
  pan: 0,
  mute: false,
  solo: false,
  trimStartFrame: 0,
  trimEndFrame: 0,
  tune: 0,
  attackMs: 0,
  decayMs: 0,
  reverse: false,
  chokeGroup: 0,
  velocity: 1,
  output: 0,
  populated: false,
  takeWaiting: false,
  sourceFile: "",
  ...over,
});

const kickPads = () =>
  Array.from({ length: 8 }, (_, index) =>
    pad(index, index === 0 ? { title: "Kick", prompt: "punchy kick", populated: true } : {}),
  );

// The shared demo state, as a connected, unsaved kit with only pad 1 filled.
function makeState(over = {}) {
  return {
    ...demoState,
    title: "Kit",
    description: "",
    gainDb: 0,
    hasPreset: false,
    connected: true,
    credits: 10,
    keepRejectedGenerations: false,
    pads: kickPads(),
    ...over,
  };
}

const draft = (id, index, over = {}) => ({
  id,
  index,
  revision: 0,
  trackType: "Instrument",
  hasCandidate: false,
  saving: false,
  saved: false,
  audioReady: true,
  sourceFile: "",
  candidateTitle: "",
  ...over,
});

// A decaying tone's min/max pairs, one array per channel.
function waveform(revision, seconds, channels, pairs = 2048) {
  const peaks = Array.from({ length: channels }, (_, channel) => {
    const values = [];
    for (let p = 0; p < pairs; ++p) {
      const level = Math.round(
        32767 * Math.exp(-p / (pairs / 4)) * (0.6 + 0.4 * Math.abs(Math.sin(p / (9 + channel)))),
      );
      values.push(-level, level);
    }
    return values;
  });
  return { revision, sampleRate: 48000, totalFrames: Math.round(seconds * 48000), peaks };
}

// ---------------------------------------------------------------------------------------------------------
// The page and the fake native side.

async function openPage(state, query = "") {
  const context = await browser.newContext({ viewport: { width: 980, height: 700 } });
  await context.addInitScript({ content: fakeNativeScript({ state, direct: true }) });
  await context.route(`${origin}/**`, (route) => {
    const path = new URL(route.request().url()).pathname;
    const file = join(outDir, path === "/" ? "harness.html" : path);
    if (!file.startsWith(outDir) || !existsSync(file)) return route.fulfill({ status: 404, body: "" });
    return route.fulfill({
      status: 200,
      contentType: types[extname(file)] ?? "application/octet-stream",
      body: readFileSync(file),
    });
  });
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (error) => problems.push(error.message));
  page.on("console", (message) => {
    if (message.type() === "error" || message.type() === "warning") problems.push(message.text());
  });
  await page.goto(`${origin}/harness.html${query}`);
  return {
    page,
    problems,
    close: () => context.close(),
    calls: (name) => page.evaluate((wanted) => window.__veltoFake.calls.filter((call) => call.name === wanted), name),
    commands: () =>
      page.evaluate(() =>
        window.__veltoFake.calls.filter((call) => call.name === "command").map((call) => call.params[0]),
      ),
    // Waits until a command of the type has been sent, and returns the newest one.
    command: async (type) => {
      await page.waitForFunction(
        (wanted) => window.__veltoFake.calls.some((call) => call.name === "command" && call.params[0].type === wanted),
        type,
      );
      const all = await page.evaluate(() => window.__veltoFake.calls.map((call) => call.params[0]));
      return all.filter((entry) => entry?.type === type).pop();
    },
    emitState: (next) =>
      page.evaluate((s) => {
        window.__veltoFake.state = s;
        window.__veltoFake.emit("state", s);
      }, next),
    emitPreview: (preview) =>
      page.evaluate((p) => {
        window.__veltoFake.emit("meters", {
          peaks: [0, 0],
          hits: [0, 0, 0, 0, 0, 0, 0, 0],
          padPeaks: Array.from({ length: 8 }, () => [0, 0]),
          preview: p,
        });
      }, preview),
    answer: (name, value) => page.evaluate(([n, v]) => (window.__veltoFake.answers[n] = v), [name, value]),
    shot: (name) => page.screenshot({ path: join(shotDir, `${name}.png`) }),
  };
}

// Clears the record so that a step's commands can be compared as a whole.
const forget = (page) => page.evaluate(() => (window.__veltoFake.calls.length = 0));

async function openPad(fake, number) {
  await fake.page.getByRole("button", { name: `Open pad ${number}` }).click();
  const begin = await fake.command("beginPadEdit");
  assert.equal(begin.index, number - 1);
  return begin.draftId;
}

// ---------------------------------------------------------------------------------------------------------

test("every opening of a pad has its own draft id and discards it once", async () => {
  const fake = await openPage(makeState());
  const { page } = fake;
  const first = await openPad(fake, 1);
  await page.getByRole("button", { name: "Close" }).click();
  await fake.command("discardPadEdit");
  const second = await openPad(fake, 1);
  await page.getByRole("button", { name: "Close" }).click();
  await page.waitForFunction(() => window.__veltoFake.calls.length >= 4);
  const sent = (await fake.commands()).map((command) => [command.type, command.draftId]);
  assert.deepEqual(sent, [
    ["beginPadEdit", first],
    ["discardPadEdit", first],
    ["beginPadEdit", second],
    ["discardPadEdit", second],
  ]);
  assert.match(first, /^[0-9a-f]{32}$/);
  assert.notEqual(first, second);
  assert.deepEqual(fake.problems, []);
  await fake.close();
});

test("an empty pad: generate, regenerate, trim, drag and save the new sample", async () => {
  const fake = await openPage(makeState());
  const { page } = fake;
  const id = await openPad(fake, 2);
  const panel = page.getByRole("region", { name: "Pad 2 editor" });
  await fake.emitState(makeState({ draft: draft(id, 1, { trackType: "Music" }), statusId: 2 }));
  await panel.getByRole("heading", { name: "New Pad Sample" }).waitFor();
  await panel.getByText("Generate a sample to preview it here").waitFor();
  await panel.getByLabel("Prompt").fill("warm analog bass");
  await panel.getByLabel("Duration").selectOption({ label: "3 seconds" });
  await fake.shot("pad-empty-generate");

  await panel.getByRole("button", { name: "Generate", exact: true }).click();
  assert.deepEqual(await fake.command("generatePreview"), {
    type: "generatePreview",
    draftId: id,
    prompt: "warm analog bass",
    trackType: "Music",
    seconds: 3,
  });

  // Busy: the button cancels, the settings are locked and the preview says it is generating.
  await fake.emitState(
    makeState({
      busy: true,
      generationPad: 1,
      status: "Generating sample...",
      statusType: "loading",
      statusId: 3,
      draft: draft(id, 1, { trackType: "Music" }),
    }),
  );
  await panel.getByRole("button", { name: "Cancel" }).waitFor();
  await panel.getByRole("status").filter({ hasText: "Generating..." }).waitFor();
  assert.equal(await panel.getByLabel("Prompt").isDisabled(), true);
  await fake.shot("pad-generating");

  // The take arrives.
  await fake.answer("getWaveform", null);
  await page.evaluate(
    (take) => (window.__veltoFake.answers.getWaveform = (_draft, source) => (source === "generated" ? take : null)),
    waveform(1, 3, 2),
  );
  const ready = (revision, statusId) =>
    makeState({
      status: "Sample ready to preview.",
      statusType: "success",
      statusId,
      draft: draft(id, 1, { trackType: "Music", hasCandidate: true, revision }),
    });
  await fake.emitState(ready(1, 4));
  const slider = panel.getByRole("slider", { name: "Preview position" });
  await slider.waitFor();
  await panel.getByRole("button", { name: "Trimming help" }).waitFor();
  await forget(page);
  await panel.getByRole("button", { name: "Play preview" }).click();
  assert.deepEqual(await fake.command("preview"), {
    type: "preview",
    draftId: id,
    source: "generated",
    revision: 1,
    startFrame: 0,
    endFrame: 144000,
    action: "play",
  });
  // Playback shows only from this draft's preview of this take.
  await fake.emitPreview({ draftId: id, source: "generated", revision: 1, positionFrame: 72000, playing: true });
  await panel.getByRole("button", { name: "Pause preview" }).waitFor();
  assert.equal(await panel.getByLabel("Preview time").textContent(), "0:01.5 / 0:03.0");
  await fake.shot("pad-take");

  // Regenerate: the first take's waveform is not shown once revision 2 exists, until its own is loaded.
  await page.evaluate(() => window.__veltoFake.hold.add("getWaveform"));
  await panel.getByRole("button", { name: "Regenerate" }).click();
  await fake.command("generatePreview");
  await fake.emitState(ready(2, 5));
  await page.waitForFunction(() => window.__veltoFake.held.length === 1);
  assert.equal(await slider.count(), 0);
  await panel.getByText("Generate a sample to preview it here").waitFor();
  await page.evaluate(
    (take) => {
      window.__veltoFake.hold.clear();
      window.__veltoFake.release("getWaveform", take);
    },
    waveform(2, 2, 2),
  );
  await slider.waitFor();
  assert.equal(await panel.getByLabel("Preview time").textContent(), "0:00.0 / 0:02.0");

  // Trim with the pointer: a start dragged past the end handle stops one frame before it.
  const start = panel.getByRole("slider", { name: "Trim start" });
  const end = panel.getByRole("slider", { name: "Trim end" });
  const surface = await slider.boundingBox();
  const handle = await start.boundingBox();
  await forget(page);
  await page.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2);
  await page.mouse.down();
  await page.mouse.move(surface.x + surface.width * 0.25, surface.y + 10, { steps: 4 });
  await page.mouse.move(surface.x + surface.width + 40, surface.y + 10, { steps: 4 });
  await page.mouse.up();
  assert.equal(await start.getAttribute("aria-valuenow"), "95999");
  const trimCommands = await fake.commands();
  assert.ok(trimCommands.length > 0 && trimCommands.every((command) => command.action === "stop"));
  // Keys: Home, one step right; Shift+Left on the end handle takes a second off.
  await start.press("Home");
  await start.press("ArrowRight");
  await end.press("Shift+ArrowLeft");
  assert.equal(await start.getAttribute("aria-valuenow"), "4800");
  assert.equal(await end.getAttribute("aria-valuenow"), "48000");

  // A drag answered with something other than a message shows the wrapper's error below the preview.
  await fake.answer("armPreviewDrag", 7);
  await panel.getByRole("button", { name: "Drag sample to your DAW" }).click();
  const drags = await fake.calls("armPreviewDrag");
  assert.deepEqual(drags.pop().params, [
    { draftId: id, source: "generated", revision: 2, startFrame: 4800, endFrame: 48000 },
  ]);
  await panel.getByText("Could not start the sample drag.").waitFor();
  await fake.shot("pad-take-trimmed");

  await panel.getByRole("button", { name: "Accept & Continue" }).click();
  await panel.getByLabel("Sample title").fill("Bass");
  await panel.getByLabel("Voice mode").selectOption({ label: "Monophonic" });
  await fake.shot("pad-empty-configure");
  await forget(page);
  await panel.getByRole("button", { name: "Save", exact: true }).click();
  const save = await fake.command("savePadDraft");
  assert.deepEqual(save, {
    type: "savePadDraft",
    draftId: id,
    section: "new",
    title: "Bass",
    note: 37,
    monophonic: true,
    trimStartFrame: 4800,
    trimEndFrame: 48000,
  });
  assert.deepEqual(
    (await fake.commands()).map((command) => command.action ?? command.type),
    ["stop", "savePadDraft"],
  );
  await fake.emitState(
    makeState({ draft: draft(id, 1, { hasCandidate: true, revision: 2, saved: true }), statusId: 6 }),
  );
  await panel.waitFor({ state: "detached" });
  assert.deepEqual(await page.evaluate(() => window.harness.finished), ["saved new"]);
  assert.deepEqual(fake.problems, []);
  await fake.close();
});

test("a saved pad: configure and edit views, seeking, Save Edit with an end of 0, a failing command", async () => {
  const fake = await openPage(makeState());
  const { page } = fake;
  await fake.answer("getWaveform", waveform(0, 1, 1, 1200));
  const id = await openPad(fake, 1);
  const panel = page.getByRole("region", { name: "Pad 1 editor" });
  await fake.emitState(makeState({ draft: draft(id, 0), statusId: 2 }));
  await panel.getByRole("heading", { name: "Pad Settings" }).waitFor();
  await panel.getByRole("tab", { name: "Configure", selected: true }).waitFor();
  assert.equal(await panel.getByLabel("Sample title").inputValue(), "Kick");
  assert.equal(await panel.getByLabel("MIDI note").inputValue(), "36");
  await fake.shot("pad-configure");

  await forget(page);
  await panel.getByRole("tab", { name: "Edit" }).click();
  const slider = panel.getByRole("slider", { name: "Preview position" });
  await slider.waitFor();
  assert.deepEqual(await fake.commands(), [
    { type: "preview", draftId: id, source: "saved", revision: 0, startFrame: 0, endFrame: 48000, action: "stop" },
  ]);

  // A press seeks to the frame under the pointer; End stays on the range's last frame.
  const box = await slider.boundingBox();
  await forget(page);
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
  const seek = await fake.command("preview");
  assert.equal(seek.action, "seek");
  assert.ok(Math.abs(seek.positionFrame - 24000) <= 48000 / box.width + 1, `seek to ${seek.positionFrame}`);
  await slider.press("End");
  await page.waitForFunction(() => window.__veltoFake.calls.length === 2);
  assert.equal((await fake.commands())[1].positionFrame, 47999);
  await fake.shot("pad-edit");

  // The native side refuses the save: the message shows inline and as an error notification.
  await page.evaluate(
    () =>
      (window.__veltoFake.answers.command = (command) =>
        command.type === "savePadDraft" ? "Invalid editor request." : ""),
  );
  await forget(page);
  await panel.getByRole("button", { name: "Save Edit" }).click();
  await panel.getByRole("alert").filter({ hasText: "Invalid editor request." }).waitFor();
  assert.deepEqual(await fake.commands(), [
    { type: "preview", draftId: id, source: "saved", revision: 0, startFrame: 0, endFrame: 48000, action: "stop" },
    { type: "savePadDraft", draftId: id, section: "trim", trimStartFrame: 0, trimEndFrame: 48000 },
  ]);
  assert.deepEqual(await page.evaluate(() => window.harness.notifications), [["Invalid editor request.", "error"]]);
  await fake.shot("pad-edit-error");

  await panel.getByRole("tab", { name: "Generate" }).click();
  await panel.getByRole("button", { name: "Generate", exact: true }).waitFor();
  assert.equal(await panel.getByLabel("Prompt").inputValue(), "punchy kick");
  await fake.shot("pad-generate-saved");
  assert.deepEqual(fake.problems, []);
  await fake.close();
});

test("the sample browser: an empty preset, a sample without an export id, a failing drag", async () => {
  const presets = [
    { id: "/presets/Drums.veltokit", title: "Drums", current: false },
    { id: "/presets/Empty.veltokit", title: "Empty", current: true },
  ];
  const fake = await openPage(makeState(), "?samples");
  const { page } = fake;
  await page.evaluate((list) => {
    const fakeNative = window.__veltoFake;
    fakeNative.answers.getPresets = list;
    fakeNative.answers.getExportStorage = { files: 1, bytes: 1572864 };
    fakeNative.answers.armSampleDrag = "Could not write the exported WAV.";
    fakeNative.answers.getPresetSamples = (id) =>
      id.endsWith("Empty.veltokit")
        ? { presetId: id, title: "", description: "", samples: [] }
        : {
            presetId: id,
            title: "Drums",
            description: "Acoustic drums recorded in a small room.",
            samples: [
              {
                index: 0,
                title: "Kick",
                note: 36,
                channels: 1,
                prompt: "punchy kick drum, dry",
                duration: 0.5,
                exportId: "k1",
              },
              { index: 2, title: "Snare", note: 38, channels: 2, prompt: "tight snare", duration: 1.25, exportId: "" },
            ],
          };
  }, presets);
  await page.getByRole("button", { name: "Refresh" }).click();
  const view = page.getByRole("region", { name: "Samples" });
  await view.getByText("No samples are stored in this preset.").waitFor();
  await view.getByRole("heading", { name: "Empty" }).waitFor();
  await view.getByText("Exports: 1 file · 1.5 MB").waitFor();
  await fake.shot("samples-empty-preset");

  await view.getByRole("button", { name: "Drums" }).click();
  await view.getByText("Pad 3 · D1 · Stereo").waitFor();
  assert.equal(await view.getByRole("button", { name: "Drag Snare to your DAW" }).isDisabled(), true);
  const storageReads = (await fake.calls("getExportStorage")).length;
  await view.getByRole("button", { name: "Drag Kick to your DAW" }).click();
  const drag = (await fake.calls("armSampleDrag")).pop();
  assert.deepEqual(drag.params, ["/presets/Drums.veltokit", 0, "k1"]);
  const kickRow = view.getByRole("listitem").filter({ hasText: "Pad 1 · C1 · Mono" });
  await kickRow.getByRole("alert").filter({ hasText: "Could not write the exported WAV." }).waitFor();
  await page.waitForFunction(
    (before) => window.__veltoFake.calls.filter((c) => c.name === "getExportStorage").length > before,
    storageReads,
  );
  await fake.shot("samples");

  await view.getByRole("button", { name: "Clear exports" }).click();
  await page.getByRole("dialog", { name: "Clear exported WAVs?" }).waitFor();
  await fake.shot("samples-clear-exports");
  assert.deepEqual(fake.problems, []);
  await fake.close();
});

test("the sample browser: a grip arms its drag wherever it is pressed, clear of the list's scrollbar", async () => {
  const fake = await openPage(makeState(), "?samples");
  const { page } = fake;
  await page.setViewportSize({ width: 840, height: 560 });
  const samples = Array.from({ length: 8 }, (_, index) => ({
    index,
    title: `Take ${index + 1}`,
    note: 36 + index,
    channels: 2,
    prompt: "a long, evolving texture with a slow attack, a bright shimmer and a tail that fades into the room ".repeat(
      3,
    ),
    duration: 2,
    exportId: `e${index}`,
  }));
  await page.evaluate((list) => {
    window.__veltoFake.answers.getPresets = [{ id: "/presets/Long.veltokit", title: "Long", current: true }];
    window.__veltoFake.answers.getPresetSamples = (id) => ({
      presetId: id,
      title: "Long",
      description: "",
      samples: list,
    });
    // The element each press reaches first.
    window.__pressed = [];
    document.addEventListener(
      "pointerdown",
      (event) => window.__pressed.push(event.target.getAttribute("aria-label") ?? event.target.localName),
      true,
    );
  }, samples);
  await page.getByRole("button", { name: "Refresh" }).click();
  const list = page.getByRole("region", { name: "Preset details" });
  await list.getByText("Take 8").waitFor();
  const scroll = await list.evaluate((element) => ({
    right: element.getBoundingClientRect().right,
    overflow: element.scrollHeight - element.clientHeight,
  }));
  assert.ok(scroll.overflow > 200, `the list scrolls (${scroll.overflow} px hidden)`);
  await page.evaluate(() => (window.__pressed.length = 0));

  const armed = async () => (await fake.calls("armSampleDrag")).length;
  const expected = [];
  for (const number of [1, 8]) {
    const name = `Drag Take ${number} to your DAW`;
    const grip = list.getByRole("button", { name });
    await grip.scrollIntoViewIfNeeded();
    const box = await grip.boundingBox();
    // WebKitGTK draws its overlay scrollbar over the list's right edge, about 20 px of it when hovered.
    const clearance = scroll.right - (box.x + box.width);
    assert.ok(clearance >= 20, `${name}: ${clearance} px clear of the scrollbar`);
    for (const x of [box.x + box.width / 2, box.x + box.width - 2]) {
      const before = await armed();
      await page.mouse.move(x, box.y + box.height / 2);
      await page.mouse.down();
      await page.mouse.up();
      await page.waitForFunction(
        (count) => window.__veltoFake.calls.filter((call) => call.name === "armSampleDrag").length > count,
        before,
      );
      expected.push(name);
    }
  }
  // The grip itself takes every press, never its icon.
  assert.deepEqual(await page.evaluate(() => window.__pressed), expected);
  assert.deepEqual(
    (await fake.calls("armSampleDrag")).map((call) => call.params[1]),
    [0, 0, 7, 7],
  );
  await fake.shot("samples-long-list");
  assert.deepEqual(fake.problems, []);
  await fake.close();
});

test("draws the largest waveform (30 s stereo) in 192 columns per band", async () => {
  const fake = await openPage(makeState());
  const { page } = fake;
  await page.evaluate(() => window.__veltoFake.hold.add("getWaveform"));
  const id = await openPad(fake, 1);
  const panel = page.getByRole("region", { name: "Pad 1 editor" });
  await fake.emitState(makeState({ draft: draft(id, 0), statusId: 2 }));
  await page.waitForFunction(() => window.__veltoFake.held.length === 1);
  await panel.getByRole("tab", { name: "Edit" }).click();

  // Main-thread work from the answer to the drawn waveform, as Chromium counts it; written down, not asserted.
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Performance.enable");
  const taskSeconds = async () =>
    (await cdp.send("Performance.getMetrics")).metrics.find((metric) => metric.name === "TaskDuration").value;
  const largest = waveform(0, 30, 2);
  // One evaluation answers and waits for the drawing and the next frame, so no polling adds to the figure.
  await panel.getByRole("tab", { name: "Edit", selected: true }).waitFor();
  await page.evaluate((take) => (window.__take = take), largest);
  const before = await taskSeconds();
  await page.evaluate(
    () =>
      new Promise((done) => {
        const drawn = () => document.querySelectorAll("path.wave-bars").length > 0;
        const observer = new MutationObserver(() => {
          if (!drawn()) return;
          observer.disconnect();
          requestAnimationFrame(() => setTimeout(done, 0));
        });
        observer.observe(document.body, { childList: true, subtree: true });
        window.__veltoFake.release("getWaveform", window.__take);
      }),
  );
  const milliseconds = ((await taskSeconds()) - before) * 1000;
  writeFileSync(
    join(shotDir, "pad-waveform-timing.txt"),
    `30 s stereo waveform (${JSON.stringify(largest).length} bytes of JSON): ${milliseconds.toFixed(1)} ms of main-thread tasks from the answer to the drawing\n`,
  );

  const bands = await panel
    .locator("path.wave-bars")
    .evaluateAll((paths) => paths.map((path) => (path.getAttribute("d") ?? "").split("M").length - 1));
  assert.deepEqual(bands, [192, 192]);
  await fake.shot("pad-edit-30s-stereo");
  assert.deepEqual(fake.problems, []);
  await fake.close();
});

test("the trim editor fills the panel, reads out in milliseconds, zooms and steps 1 ms with Alt", async () => {
  for (const [label, size] of [
    ["small", { width: 840, height: 560 }],
    ["large", { width: 1600, height: 1040 }],
  ]) {
    const fake = await openPage(makeState(), "?side");
    const { page } = fake;
    await page.setViewportSize(size);
    await fake.answer("getWaveform", waveform(0, 1, 2));
    const id = await openPad(fake, 1);
    const panel = page.getByRole("region", { name: "Pad 1 editor" });
    await fake.emitState(makeState({ draft: draft(id, 0), statusId: 2 }));
    await panel.getByRole("tab", { name: "Edit" }).click();
    const start = panel.getByRole("slider", { name: "Trim start" });
    const end = panel.getByRole("slider", { name: "Trim end" });
    await start.waitFor();

    // The waveform takes the height the view leaves: most of the panel.
    const dialog = await page.getByRole("dialog", { name: "Pad editor" }).boundingBox();
    const surface = await panel.locator(".wave-surface").boundingBox();
    // The waveform takes the height the view leaves: Save Edit sits at the panel's foot, nothing empty below.
    const save = await panel.getByRole("button", { name: "Save Edit" }).boundingBox();
    const below = dialog.y + dialog.height - (save.y + save.height);
    assert.ok(below >= 0 && below <= 48, `${label}: ${below} px below Save Edit`);
    assert.ok(surface.height >= 200, `${label}: waveform ${surface.height} px tall`);
    // Each handle is grabbed over at least 8 px inside the surface, even at the sample's ends.
    for (const handle of [start, end]) {
      const box = await handle.boundingBox();
      const inside = Math.min(box.x + box.width, surface.x + surface.width) - Math.max(box.x, surface.x);
      assert.ok(inside >= 8, `${label}: ${inside} px to grab`);
    }

    const readout = panel.getByText(/^Start \d+ ms · End \d+ ms · Length \d+ ms$/);
    assert.equal(await readout.textContent(), "Start 0 ms · End 1000 ms · Length 1000 ms");
    // The frames show in the page's own tool tip.
    await readout.hover();
    assert.equal(
      await page.getByRole("tooltip").first().textContent(),
      "Start frame 0 · End frame 48000 · Length 48000 frames",
    );
    await page.mouse.move(0, 0);
    // Today's steps stay (0.1 s, Shift 1 s); Alt steps 1 ms.
    await start.press("ArrowRight");
    await start.press("Alt+ArrowRight");
    await end.press("Alt+ArrowLeft");
    assert.equal(await start.getAttribute("aria-valuenow"), "4848");
    assert.equal(await end.getAttribute("aria-valuenow"), "47952");
    assert.equal(await readout.textContent(), "Start 101 ms · End 999 ms · Length 898 ms");

    // Zoom: the wheel about the pointer, + and - on a handle, the buttons.
    const zoom = panel.getByLabel("Zoom", { exact: true });
    assert.equal(await zoom.textContent(), "×1");
    await page.mouse.move(surface.x + surface.width / 4, surface.y + surface.height / 2);
    await page.mouse.wheel(0, -100);
    await page.waitForFunction(() => document.querySelector('[aria-label="Zoom"]')?.textContent === "×2");
    await start.press("+");
    assert.equal(await zoom.textContent(), "×4");
    await fake.shot(`pad-edit-zoomed-${label}`);
    // Zoomed in, a drag of the start handle lands on the frame under the pointer in the zoomed window.
    const handle = await start.boundingBox();
    const from = handle.x + handle.width / 2;
    const beforeFrame = Number(await start.getAttribute("aria-valuenow"));
    await page.mouse.move(from, surface.y + surface.height / 2);
    await page.mouse.down();
    await page.mouse.move(from + surface.width / 4, surface.y + surface.height / 2, { steps: 5 });
    await page.mouse.up();
    const moved = Number(await start.getAttribute("aria-valuenow")) - beforeFrame;
    assert.ok(Math.abs(moved - 48000 / 4 / 4) <= 48000 / 4 / surface.width + 1, `${label}: moved ${moved} frames`);
    await start.press("-");
    assert.equal(await zoom.textContent(), "×2");
    await panel.getByRole("button", { name: "Zoom out" }).click();
    assert.equal(await zoom.textContent(), "×1");
    assert.equal(await panel.getByRole("button", { name: "Zoom out" }).isDisabled(), true);
    await fake.shot(`pad-edit-${label}`);
    await panel.getByRole("tab", { name: "Configure" }).click();
    await fake.shot(`pad-configure-${label}`);
    assert.deepEqual(fake.problems, []);
    await fake.close();
  }
});
