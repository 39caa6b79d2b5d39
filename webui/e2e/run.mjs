// Browser tests of the built page in Debian's Chromium: the page is served the way the plug-in serves its
// archive, with a recording fake native side behind the web view's own integration script.
//   node e2e/run.mjs --page <built page> --integration <IntegrationScript.h> --out <screenshot folder>

import assert from "node:assert/strict";
import { readFileSync, mkdirSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { dirname, join, normalize } from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { demoState, fakeNativeScript, presets } from "./fixtures.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(import.meta.url);
const args = Object.fromEntries(
  process.argv.slice(2).flatMap((arg, i, all) => (arg.startsWith("--") ? [[arg.slice(2), all[i + 1]]] : [])),
);
const pageDir = args.page ?? join(here, "..", "dist");
const outDir = args.out ?? join(here, "..", "screenshots");
const integrationHeader = args.integration ?? join(here, "..", "..", "webview", "IntegrationScript.h");
mkdirSync(outDir, { recursive: true });

// The web view's own integration script, taken from the header the helper compiles.
const header = readFileSync(integrationHeader, "utf8");
const integration = header.slice(header.indexOf('R"JS(') + 5, header.indexOf(')JS"'));
const functions = [
  "getState",
  "getPresets",
  "editorReady",
  "claimProductTour",
  "getPresetSamples",
  "armSampleDrag",
  "armPreviewDrag",
  "getExportStorage",
  "clearExports",
  "getWaveform",
  "command",
];
const integrationScript = integration.replace(
  "@INITIALISATION_DATA@",
  JSON.stringify({ __juce__functions: functions }),
);
const axeSource = readFileSync(require.resolve("axe-core/axe.min.js"), "utf8");

// Served like the plug-in's resource provider: "/" is index.html, only these endings, nothing outside the page.
const types = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".ttf": "font/ttf",
  ".txt": "text/plain",
};
const served = [];
const server = createServer((request, response) => {
  const path = decodeURIComponent(new URL(request.url, "http://page").pathname);
  const name = path === "/" ? "index.html" : path.slice(1);
  const ending = name.slice(name.lastIndexOf("."));
  const type = types[ending] ?? types[ending.toLowerCase() === ".ttf" ? ".ttf" : ""];
  served.push(name);
  let body = null;
  if (type !== undefined && !name.includes("..") && !name.includes("\\")) {
    try {
      body = readFileSync(normalize(join(pageDir, name)));
    } catch {
      // Not in the page: answered 404 below.
    }
  }
  if (body === null) {
    response.writeHead(404).end();
    return;
  }
  response.writeHead(200, { "content-type": type }).end(body);
});

let browser;
let origin;
const sizes = { small: { width: 840, height: 560 }, large: { width: 1600, height: 1040 } };

before(async () => {
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  origin = `http://127.0.0.1:${server.address().port}/`;
  browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: ["--no-sandbox"] });
});

after(async () => {
  await browser?.close();
  server.close();
});

async function openPage({ size = sizes.small, state = {}, claim = false, style = "" } = {}) {
  const context = await browser.newContext({ viewport: size, reducedMotion: "reduce" });
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (error) => problems.push(String(error)));
  page.on("console", (message) => {
    if (message.type() === "error" || message.type() === "warning") problems.push(message.text());
  });
  const config = { state: { ...demoState, ...state }, presets, claim, demo: true };
  await page.addInitScript({ content: `${fakeNativeScript(config)}\n${integrationScript}` });
  if (style !== "")
    await page.addInitScript({
      content: `document.addEventListener("DOMContentLoaded", () => {
        const sheet = document.createElement("style");
        sheet.textContent = ${JSON.stringify(style)};
        document.head.append(sheet);
      });`,
    });
  await page.goto(origin);
  await page.waitForSelector("body[data-velto-state=ready]", { timeout: 10000 });
  page.problems = problems;
  return page;
}

const fake = (page) => page.evaluate(() => window.__veltoFake.commands());
const calls = (page) => page.evaluate(() => window.__veltoFake.calls.map((call) => call.name));
const shot = (page, name) => page.screenshot({ path: join(outDir, `${name}.png`) });

async function axe(page, label, exclude = []) {
  await page.evaluate(axeSource);
  const result = await page.evaluate(
    (exclude) =>
      window.axe.run({ include: [["body"]], exclude }, { resultTypes: ["violations"] }).then((r) =>
        r.violations.map((v) => ({
          id: v.id,
          impact: v.impact,
          nodes: v.nodes.map((n) => n.target.join(" ")).slice(0, 4),
        })),
      ),
    exclude,
  );
  const serious = result.filter((v) => v.impact === "serious" || v.impact === "critical");
  assert.deepEqual(serious, [], `${label}: ${JSON.stringify(serious, null, 1)}`);
}

async function dragBy(page, selector, dx, dy, steps = 5) {
  const box = await page.locator(selector).first().boundingBox();
  const x = box.x + box.width / 2;
  const y = box.y + box.height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + dx, y + dy, { steps });
  await page.mouse.up();
}

describe("the page in Chromium", () => {
  test("starts up: state first, then editorReady and one tour claim, from the archive's files only", async () => {
    const page = await openPage();
    await page.getByRole("button", { name: "Play pad 1: Kick, C1" }).waitFor();
    assert.deepEqual((await calls(page)).slice(0, 3), ["getState", "editorReady", "claimProductTour"]);
    const figures = await page.evaluate(() => ({
      answered: window.__veltoFake.stateAnsweredAt,
      ready: window.__veltoFake.readyAt,
    }));
    console.log(`# first state to instrument visible: ${(figures.ready - figures.answered).toFixed(1)} ms`);
    assert.deepEqual(page.problems, []);
    assert.ok(
      served.every((name) => /\.(html|js|css|ttf|TTF)$/.test(name)),
      served.join(", "),
    );
    await page.context().close();
  });

  test("runs the tour from the claim to completion", async () => {
    const page = await openPage({ claim: true });
    await page.locator(".driver-popover-title", { hasText: "Connect to Stability" }).waitFor();
    await page.getByRole("button", { name: "Open Settings" }).click();
    await page.locator(".driver-popover-title", { hasText: "Add your API key" }).waitFor();
    await page.locator('[data-tour="settings-panel"]').waitFor();
    await shot(page, "tour-settings-small");
    await page.getByRole("button", { name: "Next" }).click();
    await page.locator(".driver-popover-title", { hasText: "Create a sound" }).waitFor();
    await page.getByRole("button", { name: "Open Pad Settings" }).click();
    await page.locator(".driver-popover-title", { hasText: "Generate a sample" }).waitFor();
    await shot(page, "tour-pad-editor-small");
    await page.getByRole("button", { name: "Next" }).click();
    await page.locator(".driver-popover-title", { hasText: "Save your kit" }).waitFor();
    await page.getByRole("button", { name: "Done" }).click();
    await page.waitForFunction(() => document.querySelector(".driver-popover") === null);
    const tour = (await fake(page)).filter((c) => c.type === "tourAnalytics");
    assert.deepEqual(tour, [
      { type: "tourAnalytics", event: "started", replay: false },
      { type: "tourAnalytics", event: "completed", replay: false },
    ]);
    assert.ok((await fake(page)).some((c) => c.type === "refreshGenerationSettings"));
    await page.context().close();
  });

  const endings = [
    { name: "a hidden first target abandons it", hide: true, replay: false, event: "abandoned" },
    { name: "Escape during a replay dismisses it", hide: false, replay: true, event: "dismissed" },
  ];
  for (const ending of endings) {
    test(`the tour: ${ending.name}`, async () => {
      const style = ending.hide ? '[data-tour="settings"] { display: none; }' : "";
      const page = await openPage({ claim: !ending.replay, style });
      if (ending.replay) {
        await page.getByRole("button", { name: "Settings", exact: true }).click();
        await page.getByRole("button", { name: "Replay tour" }).click();
        await page.locator(".driver-popover-title", { hasText: "Connect to Stability" }).waitFor();
        await page.keyboard.press("Escape");
      }
      await page.waitForFunction(
        () => window.__veltoFake.commands().filter((c) => c.type === "tourAnalytics").length === 2,
      );
      const tour = (await fake(page)).filter((c) => c.type === "tourAnalytics");
      assert.deepEqual(tour, [
        { type: "tourAnalytics", event: "started", replay: ending.replay },
        { type: "tourAnalytics", event: ending.event, replay: ending.replay },
      ]);
      assert.equal(await page.locator(".driver-popover").count(), 0);
      await page.context().close();
    });
  }

  test("a knob drag and a fader drag are one gesture each", async () => {
    const page = await openPage();
    await dragBy(page, '[aria-label="Master volume"]', 10, -20);
    await page.getByRole("button", { name: "Show mixer" }).click();
    await dragBy(page, '[aria-label="Pad 2 volume"]', 0, -30);
    const sent = await fake(page);
    const master = sent.filter((c) => c.type.startsWith("gain"));
    assert.equal(master[0].type, "gainStart");
    assert.equal(master.at(-1).type, "gainEnd");
    assert.ok(master.length > 3 && master.slice(1, -1).every((c) => c.type === "gain" && c.value > -6));
    const mix = sent.filter((c) => c.type.startsWith("mix"));
    assert.deepEqual(mix[0], { type: "mixStart", index: 1, control: "gainDb" });
    assert.deepEqual(mix.at(-1), { type: "mixEnd", index: 1, control: "gainDb" });
    assert.ok(mix.slice(1, -1).every((c) => c.type === "mix" && c.index === 1 && c.value > -3.5));
    await page.context().close();
  });

  test("mute and solo send the opposite of the state", async () => {
    const page = await openPage();
    await page.getByRole("button", { name: "Show mixer" }).click();
    await page.getByRole("button", { name: "Mute pad 1" }).click();
    await page.getByRole("button", { name: "Unmute pad 1" }).waitFor();
    await page.getByRole("button", { name: "Unmute pad 7" }).click();
    await page.getByRole("button", { name: "Solo pad 3" }).click();
    const mix = (await fake(page)).filter((c) => c.type === "mix");
    assert.deepEqual(mix, [
      { type: "mix", index: 0, control: "mute", value: true },
      { type: "mix", index: 6, control: "mute", value: false },
      { type: "mix", index: 2, control: "solo", value: true },
    ]);
    await page.context().close();
  });

  // The native side answers whether a replacement loses something: a changed kit, or only a finished take
  // waiting on a pad.
  const losing = {
    "a changed kit": { dirty: true },
    "a take waiting on a pad": { pads: demoState.pads.map((pad, index) => ({ ...pad, takeWaiting: index === 4 })) },
  };
  for (const [what, state] of Object.entries(losing))
    test(`the kit menu replaces ${what} only after confirmation`, async () => {
      const page = await openPage({ state: { ...state, replacementNeedsConfirmation: true } });
      await page.getByRole("button", { name: /Open the kit menu/ }).click();
      await page.getByRole("menuitemradio", { name: "Lo-fi Set" }).click();
      await page.getByRole("alertdialog", { name: "Replace current kit?" }).waitFor();
      assert.equal((await fake(page)).filter((c) => c.type === "openPreset").length, 0);
      await page.getByRole("button", { name: "Replace" }).click();
      const open = (await fake(page)).filter((c) => c.type === "openPreset");
      assert.deepEqual(open, [{ type: "openPreset", preset: "/presets/Lo-fi Set.veltokit", confirmed: true }]);
      await page.context().close();
    });

  test("the on-screen keyboard holds one note and releases it", async () => {
    const page = await openPage();
    await page.getByRole("button", { name: "MIDI settings and keyboard" }).click();
    const c3 = page.getByRole("button", { name: "C3 (60)" });
    const box = await c3.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height - 10);
    await page.mouse.down();
    await page.mouse.up();
    await page.getByRole("button", { name: "Learn" }).nth(2).click();
    await page.getByRole("button", { name: "Play a note..." }).waitFor();
    await page.keyboard.press("Escape");
    const sent = (await fake(page)).filter((c) => ["noteOn", "noteOff", "learn"].includes(c.type));
    assert.deepEqual(sent, [
      { type: "noteOn", note: 60 },
      { type: "noteOff", note: 60 },
      { type: "learn", index: 2 },
      { type: "learn", index: -1 },
    ]);
    await page.context().close();
  });

  test("after Escape closes a panel or dialog, the first click lands where it is aimed", async () => {
    const page = await openPage();
    await page.evaluate(() => {
      window.__pressed = [];
      document.addEventListener("pointerdown", (event) => window.__pressed.push(event.target), true);
    });
    const openers = [
      ["Settings", "Settings"],
      ["Save kit preset", "Update Kit Preset"],
      ["MIDI settings and keyboard", "MIDI Settings"],
      ["About Velto! Rivo", "About Velto! Rivo"],
      ["Pad 1 settings", "Pad editor"],
    ];
    for (const [button, title] of openers) {
      const opener = page.getByRole("button", { name: button, exact: true }).first();
      const box = await opener.boundingBox();
      await opener.click();
      await page.getByRole("dialog", { name: title }).waitFor();
      await page.keyboard.press("Escape");
      await page.getByRole("dialog").waitFor({ state: "detached" });
      // A tool tip would open at once on the focus given back; give it a moment anyway.
      await page.waitForTimeout(150);
      const left = await page.evaluate(() => ({
        tips: document.querySelectorAll("[role=tooltip]").length,
        locked: document.body.style.pointerEvents,
      }));
      assert.deepEqual(left, { tips: 0, locked: "" }, button);
      // Just below the button, where its tip would be drawn: the press reaches the page beneath.
      await page.evaluate(() => (window.__pressed.length = 0));
      await page.mouse.click(box.x + box.width / 2, box.y + box.height + 20);
      const pressed = await page.evaluate(() =>
        window.__pressed.map((target) => target.closest("[data-radix-popper-content-wrapper]") === null),
      );
      assert.deepEqual(pressed, [true], button);
      if (button === "Pad 1 settings") continue;
      await page.keyboard.press("Escape");
    }
    assert.deepEqual(page.problems, []);
    await page.context().close();
  });

  test("handles meters events quickly with the mixer showing", async () => {
    const page = await openPage({ size: sizes.large });
    await page.getByRole("button", { name: "Show mixer" }).click();
    const figures = await page.evaluate(async () => {
      const durations = [];
      let longest = 0;
      new PerformanceObserver((list) => {
        for (const entry of list.getEntries()) longest = Math.max(longest, entry.duration);
      }).observe({ type: "longtask" });
      for (let i = 0; i < 300; ++i) {
        const level = (k) => Math.abs(Math.sin(i / 7 + k)) * (i % 40 < 20 ? 1 : 0.05);
        const meters = {
          peaks: [level(0), level(1)],
          hits: Array.from({ length: 8 }, (_, k) => Math.floor(i / (k + 3))),
          padPeaks: Array.from({ length: 8 }, (_, k) => [level(k), level(k + 0.5)]),
          preview: { draftId: "", source: "saved", revision: 0, positionFrame: 0, playing: false },
        };
        const text = JSON.stringify(meters);
        await new Promise((resolve) => setTimeout(resolve, 33));
        const start = performance.now();
        window.__JUCE__.backend.emitByBackend("meters", text);
        await new Promise((resolve) => queueMicrotask(resolve));
        durations.push(performance.now() - start);
      }
      durations.sort((a, b) => a - b);
      return { median: durations[150], p95: durations[284], worst: durations[299], longest };
    });
    console.log(
      `# meters event with the mixer showing: median ${figures.median.toFixed(3)} ms, ` +
        `95th percentile ${figures.p95.toFixed(3)} ms, worst ${figures.worst.toFixed(3)} ms, ` +
        `longest task over 50 ms: ${figures.longest.toFixed(1)} ms`,
    );
    writeFileSync(join(outDir, "meters-figures.json"), JSON.stringify(figures, null, 1));
    assert.deepEqual(page.problems, []);
    await page.context().close();
  });
});

// Every native select left on the page must be the hidden twin of a drawn list: none may show or take focus.
const shownSelects = (page) =>
  page.evaluate(() =>
    Array.from(document.querySelectorAll("select"))
      .filter((select) => {
        const box = select.getBoundingClientRect();
        return select.getAttribute("aria-hidden") !== "true" || select.tabIndex >= 0 || box.width > 1 || box.height > 1;
      })
      .map((select) => select.outerHTML.slice(0, 80)),
  );

// The browser's own title tips look nothing like the page's tool tips: no element may carry one.
const titled = (page) =>
  page.evaluate(() =>
    Array.from(document.querySelectorAll("[title]")).map((element) => element.outerHTML.slice(0, 80)),
  );

// Opens a drawn list by its button, checks it is the page's own dark list, and picks an entry.
async function pick(page, button, entry, label, focusBack = true) {
  await page.getByRole("button", { name: button }).click();
  const list = page.getByRole("listbox");
  await list.waitFor();
  const look = await list.evaluate((element) => {
    const style = getComputedStyle(element.closest("[data-radix-select-viewport]")?.parentElement ?? element);
    return { background: style.backgroundColor, color: getComputedStyle(element).color };
  });
  assert.equal(look.background, "rgb(27, 29, 35)", `${label}: the list is drawn on the page's surface`);
  await shot(page, `list-${label}`);
  await list.getByRole("option", { name: entry, exact: true }).click();
  await list.waitFor({ state: "detached" });
  // The list gives the focus back to its button, as a native select does.
  if (focusBack)
    await page.waitForFunction(
      (name) => document.activeElement?.getAttribute("data-name") === name,
      button.split(":")[0],
    );
}

describe("drop-down lists", () => {
  test("are the page's own lists in every view, and choose what they show", async () => {
    const page = await openPage({ size: sizes.small });
    assert.deepEqual(await shownSelects(page), [], "pads");

    await page.getByRole("button", { name: "Show mixer" }).click();
    await page.getByRole("region", { name: "Mixer" }).waitFor();
    assert.deepEqual(await shownSelects(page), [], "mixer");
    await pick(page, "Pad 2 note: C#1", "D1", "mixer-note");

    await page.getByRole("button", { name: "MIDI settings and keyboard" }).click();
    await page.getByRole("dialog", { name: "MIDI Settings" }).waitFor();
    assert.deepEqual(await shownSelects(page), [], "MIDI dialog");
    await pick(page, "Pad 3 note: D1 (38)", "A#1 (46)", "midi-note");
    await page.keyboard.press("Escape");
    await page.getByRole("dialog").waitFor({ state: "detached" });

    await page.getByRole("button", { name: "Show pads" }).click();
    await page.getByRole("button", { name: "Pad 1 settings" }).click();
    await page.getByRole("dialog", { name: "Pad editor" }).waitFor();
    assert.deepEqual(await shownSelects(page), [], "pad editor");
    await pick(page, "Pad 1 choke group: None", "1", "choke-group");
    await pick(page, "Pad 1 output: Main", "Pad 3", "output");
    await page.getByRole("tab", { name: "Generate" }).click();
    await page.getByRole("button", { name: "Duration: 1 second" }).waitFor();
    assert.deepEqual(await shownSelects(page), [], "generate");
    await page.getByRole("dialog", { name: "Pad editor" }).getByRole("button", { name: "Close" }).click();
    await page.getByRole("dialog").waitFor({ state: "detached" });

    await page.getByRole("button", { name: "Show samples" }).click();
    await page.getByRole("button", { name: "Load Snare onto pad: Load onto pad…" }).waitFor();
    assert.deepEqual(await shownSelects(page), [], "samples");
    // Loading opens the pad's editor, which takes the focus.
    await pick(page, "Load Snare onto pad: Load onto pad…", "Pad 8", "load-onto-pad", false);

    const sent = (await fake(page)).filter((c) => ["mapNote", "padShape", "loadPresetSample"].includes(c.type));
    assert.deepEqual(
      sent.map((c) =>
        c.type === "mapNote" ? [c.index, c.note] : c.type === "padShape" ? [c.chokeGroup, c.output] : [c.index, c.pad],
      ),
      [
        [1, 38],
        [2, 46],
        [1, 0],
        [0, 3],
        [1, 7],
      ],
    );
    assert.deepEqual(page.problems, []);
    await page.context().close();
  });
});

// Where the status line shows, against the open panel: the card's box, whether its text is cut, and whether it is
// the topmost thing at its centre (not under the panel or its overlay).
const statusPlacement = (page) =>
  page.evaluate(() => {
    const card = document.querySelector(".notification");
    const text = card?.querySelector(".notification-text");
    const panel = document.querySelector(".side-panel");
    if (card == null || text == null || panel == null) return null;
    const box = card.getBoundingClientRect();
    const side = panel.getBoundingClientRect();
    const top = document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2);
    return {
      inView: box.left >= 0 && box.top >= 0 && box.right <= innerWidth && box.bottom <= innerHeight,
      clearOfPanel: box.right <= side.left || box.bottom <= side.top,
      whole: text.scrollHeight <= text.clientHeight + 1 && text.scrollWidth <= text.clientWidth + 1,
      onTop: card.contains(top),
    };
  });

describe("the status line", () => {
  const long = {
    settings: ["Settings", "The Stability API key is invalid or has been revoked. Check the key and try again."],
    "pad-editor": [
      "Pad 1 settings",
      "Loaded a-rather-long-file-name-for-noise.flac. Audition it, then save it to keep it.",
    ],
  };
  for (const [label, size] of Object.entries(sizes))
    for (const [panel, [button, status]] of Object.entries(long))
      test(`${label}: shows whole beside the open ${panel} panel`, async () => {
        const page = await openPage({ size });
        await page.getByRole("button", { name: button, exact: true }).first().click();
        await page.locator(".side-panel").waitFor();
        await page.evaluate(
          (status) => window.__veltoFake.setState({ status, statusType: "error", statusId: 7 }),
          status,
        );
        await page.locator(".notification").waitFor();
        await shot(page, `status-${panel}-${label}`);
        assert.deepEqual(await statusPlacement(page), { inView: true, clearOfPanel: true, whole: true, onTop: true });
        await page.context().close();
      });
});

describe("the kit name", () => {
  test("keeps its unsaved marker in sight when the name is too long, and shows the whole name as a tip", async () => {
    const title = "MY TRAP KIT VOL. 2 WITH EXTRA LONG NAME";
    const page = await openPage({ size: sizes.small, state: { title, dirty: true } });
    const fit = await page.evaluate(() => {
      const display = document.querySelector(".kit-display").getBoundingClientRect();
      const name = document.querySelector(".kit-name");
      const marker = document.querySelector(".kit-marker");
      const box = marker?.getBoundingClientRect();
      return {
        marker: marker?.textContent,
        markerInside: box !== undefined && box.width > 0 && box.left >= display.left && box.right <= display.right,
        nameCut: name.scrollWidth > name.clientWidth,
      };
    });
    assert.deepEqual(fit, { marker: " *", markerInside: true, nameCut: true });
    await page.getByRole("button", { name: /Open the kit menu/ }).hover();
    const tip = page.getByRole("tooltip");
    await tip.waitFor();
    assert.equal(await tip.textContent(), `${title} (unsaved changes)`);
    await shot(page, "kit-name-small");
    await page.context().close();
  });
});

// Plays "mapNote" commands through the native rule (one note per pad) and returns where the pads end up.
function mapped(notes, commands) {
  const pads = notes.slice();
  for (const { index, note } of commands) {
    assert.ok(!pads.some((other, i) => i !== index && other === note), `pad ${index + 1} to ${note}: taken`);
    pads[index] = note;
  }
  return pads;
}

describe("drum notes", () => {
  const notes = demoState.pads.map((pad) => pad.note);

  test("the mixer's note menus map the whole kit to General MIDI drum notes by the pads' titles", async () => {
    const page = await openPage();
    await page.getByRole("button", { name: "Show mixer" }).click();
    await page.getByRole("region", { name: "Mixer" }).waitFor();
    await page.getByRole("button", { name: "Pad 5 note: E1" }).click();
    await page.getByRole("listbox").getByRole("option", { name: "General MIDI drum notes" }).click();
    // Seven pads move, one of them twice: pads 2, 3 and 7 wait on each other's notes.
    await page.waitForFunction(() => window.__veltoFake.commands().filter((c) => c.type === "mapNote").length >= 8);
    const sent = (await fake(page)).filter((c) => c.type === "mapNote");
    // Kick, Snare, Closed Hat, Open Hat, Clap, Low Tom, Rim and the empty pad 8 (the ride, by its place).
    assert.deepEqual(mapped(notes, sent), [36, 38, 42, 46, 39, 45, 37, 51]);
    await page.context().close();
  });

  test("MIDI learn meeting another pad's note offers to swap the two, and the keyboard marks the pads' keys", async () => {
    const page = await openPage();
    await page.getByRole("button", { name: "MIDI settings and keyboard" }).click();
    const dialog = page.getByRole("dialog", { name: "MIDI Settings" });
    await dialog.waitFor();
    assert.equal(await dialog.getByRole("button", { name: "C1 (36), pad 1" }).count(), 1);
    assert.equal(await dialog.getByRole("button", { name: "G1 (43), pad 8" }).count(), 1);
    assert.equal(await dialog.getByRole("button", { name: "C3 (60)", exact: true }).count(), 1);

    // Kept: nothing moves.
    await page.evaluate(() => window.__veltoFake.emit("learnClash", { pad: 2, otherPad: 0, note: 36 }));
    const offer = dialog.getByRole("alert");
    await offer.waitFor();
    assert.equal(
      await offer.locator("p").textContent(),
      "C1 (36) already plays pad 1. Swap the notes of pad 3 and pad 1?",
    );
    await shot(page, "midi-clash-small");
    await offer.getByRole("button", { name: "Keep" }).click();
    await offer.waitFor({ state: "detached" });
    assert.deepEqual(
      (await fake(page)).filter((c) => c.type === "mapNote"),
      [],
    );

    // Swapped: pad 3 plays C1, pad 1 pad 3's D1.
    await page.evaluate(() => window.__veltoFake.emit("learnClash", { pad: 2, otherPad: 0, note: 36 }));
    await offer.getByRole("button", { name: "Swap notes" }).click();
    await offer.waitFor({ state: "detached" });
    await page.waitForFunction(() => window.__veltoFake.commands().filter((c) => c.type === "mapNote").length >= 3);
    const sent = (await fake(page)).filter((c) => c.type === "mapNote");
    assert.deepEqual(mapped(notes, sent), [38, 37, 36, 39, 40, 41, 42, 43]);
    assert.deepEqual(page.problems, []);
    await page.context().close();
  });
});

// Boxes of what the looks tests compare, measured in the page.
const measure = (page) =>
  page.evaluate(() => {
    const box = (element) => {
      const r = element.getBoundingClientRect();
      return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: r.width, height: r.height };
    };
    return {
      header: box(document.querySelector("main > header")),
      toolButton: box(document.querySelector(".tool-button")),
      kitText: parseFloat(getComputedStyle(document.querySelector(".kit-display")).fontSize),
      padTitle: parseFloat(getComputedStyle(document.querySelector(".pad-title") ?? document.body).fontSize),
      previewIcons: Array.from(document.querySelectorAll(".preview-button svg")).map(box),
      scales: Array.from(document.querySelectorAll(".lane")).map((each) =>
        Array.from(each.querySelectorAll(".fader-scale span")).map((label) => ({
          text: label.textContent,
          ...box(label),
        })),
      ),
    };
  });

describe("looks", () => {
  test("the mixer keeps its preview icons whole and shows each fader's dB scale, at both sizes", async () => {
    for (const size of Object.values(sizes)) {
      const page = await openPage({ size });
      await page.getByRole("button", { name: "Show mixer" }).click();
      await page.getByRole("region", { name: "Mixer" }).waitFor();
      const seen = await measure(page);
      assert.equal(seen.previewIcons.length, 8);
      for (const icon of seen.previewIcons) assert.ok(icon.width >= 12 && icon.height >= 12, JSON.stringify(icon));
      for (const scale of seen.scales) {
        assert.deepEqual(
          scale.map((label) => label.text),
          ["+6", "0", "-5", "-10", "-20", "-30", "-∞"],
        );
        // Top to bottom, no two labels overlapping.
        for (const [i, label] of scale.entries()) {
          assert.ok(label.width > 0, JSON.stringify(label));
          if (i > 0) assert.ok(label.top >= scale[i - 1].bottom, `${label.text} overlaps ${scale[i - 1].text}`);
        }
      }
      const lanes = await page.evaluate(() =>
        Array.from(document.querySelectorAll(".lane")).map((lane) => {
          const r = lane.getBoundingClientRect();
          return Array.from(lane.querySelectorAll(".fader-scale span")).every((label) => {
            const l = label.getBoundingClientRect();
            return l.left >= r.left && l.right <= r.right;
          });
        }),
      );
      assert.deepEqual(lanes, Array(8).fill(true), "every scale label inside its lane");
      await page.context().close();
    }
  });

  test("the header, the toolbar and the pads' text grow with the editor, not only the pads", async () => {
    const seen = {};
    for (const [label, size] of Object.entries(sizes)) {
      const page = await openPage({ size });
      seen[label] = await measure(page);
      await page.context().close();
    }
    const { small, large } = seen;
    assert.ok(large.header.height > small.header.height, "header");
    assert.ok(large.toolButton.width > small.toolButton.width, "tool buttons");
    assert.ok(large.kitText > small.kitText, "the kit's LCD");
    assert.ok(large.padTitle > small.padTitle, "pad titles");
  });
});

describe("every view at the smallest and largest editor size", () => {
  for (const [label, size] of Object.entries(sizes)) {
    test(`${label}: screenshots and accessibility`, async () => {
      const page = await openPage({
        size,
        state: {
          connected: true,
          credits: 1234.5,
          dirty: true,
          replacementNeedsConfirmation: true,
          status: "Sample ready to preview.",
          statusType: "success",
          statusId: 2,
          updates: {
            ...demoState.updates,
            checked: true,
            version: "1.3.0",
            requirements: "Requires Debian 12 or later.",
          },
          pads: demoState.pads.map((pad, index) => ({ ...pad, takeWaiting: index === 2, reverse: index === 5 })),
        },
      });
      // The pads' small waveforms: a hit that decays, the sixth pad's drawn reversed.
      const decay = Array.from({ length: 48 }, (_, i) => Math.round(1000 * Math.exp(-i / 9)));
      await page.evaluate(
        (peaks) =>
          window.__veltoFake.emit("padOverviews", {
            pads: Array.from({ length: 7 }, (_, index) => ({ index, revision: index + 1, peaks })),
          }),
        decay,
      );
      const meters = {
        peaks: [0.5, 0.35],
        hits: [0, 0, 0, 0, 0, 0, 0, 0],
        padPeaks: Array.from({ length: 8 }, (_, k) => [0.1 * (k + 1), 0.08 * (k + 1)]),
        preview: { draftId: "", source: "saved", revision: 0, positionFrame: 0, playing: false },
      };
      await page.evaluate((m) => window.__veltoFake.emit("meters", m), meters);
      await page.evaluate((m) => window.__veltoFake.emit("meters", { ...m, hits: [1, 0, 0, 0, 0, 0, 0, 0] }), meters);
      await page.evaluate(() => window.__veltoFake.setState({ status: "Kit saved.", statusId: 3 }));
      await shot(page, `pads-${label}`);
      await axe(page, "pads");
      assert.deepEqual(await titled(page), [], "pads");

      await page.getByRole("button", { name: "Show mixer" }).click();
      // The mixer is built on its first showing, a frame after the press.
      await page.getByRole("region", { name: "Mixer" }).waitFor();
      await page.evaluate((m) => window.__veltoFake.emit("meters", m), meters);
      await shot(page, `mixer-${label}`);
      await axe(page, "mixer");
      assert.deepEqual(await titled(page), [], "mixer");

      await page.getByRole("button", { name: "Show samples" }).click();
      await shot(page, `samples-${label}`);
      assert.deepEqual(await titled(page), [], "samples");
      // The sample browser's own contents are scanned by its own tests.
      await axe(page, "samples");
      await page.getByRole("button", { name: "Return to mixer" }).click();
      await page.getByRole("button", { name: "Show pads" }).click();

      await page.getByRole("button", { name: /Open the kit menu/ }).click();
      await page.getByRole("menuitemradio", { name: "Demo Kit" }).waitFor();
      await shot(page, `kit-menu-${label}`);
      await axe(page, "kit menu");
      await page.keyboard.press("Escape");

      const dialogs = [
        ["settings", "Settings", "Settings"],
        ["save", "Save kit preset", "Update Kit Preset"],
        ["midi", "MIDI settings and keyboard", "MIDI Settings"],
        ["about", "About Velto! Rivo", "About Velto! Rivo"],
        ["pad-editor", "Pad 1 settings", "Pad editor"],
      ];
      for (const [name, button, title] of dialogs) {
        await page.getByRole("button", { name: button, exact: true }).first().click();
        await page.getByRole("dialog", { name: title }).waitFor();
        await shot(page, `${name}-${label}`);
        await axe(page, name);
        assert.deepEqual(await titled(page), [], name);
        await page.keyboard.press("Escape");
        await page.getByRole("dialog").waitFor({ state: "detached" });
      }

      await page.getByRole("button", { name: "Open kit preset" }).click();
      await page.getByRole("alertdialog").waitFor();
      await shot(page, `replace-${label}`);
      await axe(page, "replace");
      await page.getByRole("button", { name: "Cancel" }).click();

      await page.getByRole("button", { name: "Settings", exact: true }).click();
      await page.getByRole("button", { name: "Replay tour" }).click();
      await page.locator(".driver-popover-title", { hasText: "Connect to Stability" }).waitFor();
      await shot(page, `tour-${label}`);
      assert.deepEqual(page.problems, []);
      await page.context().close();
    });
  }
});
