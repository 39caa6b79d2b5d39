// The product tour's five steps and the rules that move it on or end it.

export const stabilityPlatformUrl = "https://platform.stability.ai";
export const documentationUrl = "https://www.tolvimar.example/support/velto-pads";
const stabilityHost = new URL(stabilityPlatformUrl).host;

export type TourEnd = "completed" | "dismissed" | "abandoned";
export type TourPanel = "settings" | "padEditor" | null;

export interface TourStep {
  // CSS selector of the highlighted element.
  target: string;
  title: string;
  // Paragraphs; a link is written as [text](command).
  description: string;
  next: string;
  panel: TourPanel;
}

const stabilityLink = `[${stabilityHost}](openStabilityPlatform)`;

export const tourSteps: readonly TourStep[] = [
  {
    target: '[data-tour="settings"]',
    title: "Connect to Stability",
    description: `Open Settings to add your Stability API key. You can get a key at ${stabilityLink}.`,
    next: "Open Settings",
    panel: null,
  },
  {
    target: '[data-tour="settings-panel"]',
    title: "Add your API key",
    description:
      `Sign in or create an account at ${stabilityLink}, then open API Keys to create or copy a key. Paste it here ` +
      "and select Connect. Enable “Save securely in keyring” to remember it on this computer. Generation uses " +
      "your Stability credits. You can connect now or continue the tour and do this later.\n\n" +
      "Usage analytics is enabled by default. You can turn off ‘Share usage analytics’ in Settings at any time.",
    next: "Next",
    panel: "settings",
  },
  {
    target: '[data-tour="first-pad"]',
    title: "Create a sound",
    description: "Each pad holds one sample. Open the first pad’s settings to describe the sound you want to generate.",
    next: "Open Pad Settings",
    panel: null,
  },
  {
    target: '[data-tour="pad-editor"]',
    title: "Generate a sample",
    description:
      "Describe your sound, choose a track type and duration, then select Generate. Listen to the preview and " +
      "regenerate if needed. Save the result to keep it on the pad. Each generation uses Stability credits; this " +
      "tour won’t generate anything.",
    next: "Next",
    panel: "padEditor",
  },
  {
    target: '[data-tour="save-kit"]',
    title: "Save your kit",
    description:
      "Save all eight pads as a kit preset. Give it a title and an optional description, then choose where to " +
      "save it. Samples are included in the .veltokit file so you can reopen the whole kit later. Use Save New " +
      "to keep a separate version of an existing preset.\n\n" +
      "For more help, read the [Velto! Rivo documentation](openDocumentation).",
    next: "Done",
    panel: null,
  },
];

export const lastTourStep = tourSteps.length - 1;

// The commands the tour's links send, and the pages they open.
export type TourLinkCommand = "openStabilityPlatform" | "openDocumentation";
export const linkAddresses: Record<TourLinkCommand, string> = {
  openStabilityPlatform: stabilityPlatformUrl,
  openDocumentation: documentationUrl,
};

export const isTourLinkCommand = (name: string): name is TourLinkCommand =>
  Object.prototype.hasOwnProperty.call(linkAddresses, name);

// Things the user does that the tour follows.
export type TourAction = "settingsOpened" | "padEditorOpened" | "padSaved" | "savePanelOpened" | "panelClosed";

// The step after an action: a number, "completed", or unchanged.
export function stepAfterAction(step: number, action: TourAction): number | "completed" {
  switch (action) {
    case "settingsOpened":
      return step === 0 ? 1 : step;
    case "padEditorOpened":
      return step === 2 ? 3 : step;
    case "padSaved":
      return step === 3 ? 4 : step;
    case "savePanelOpened":
      return step === 4 ? "completed" : step;
    case "panelClosed":
      return step === 1 || step === 3 ? step + 1 : step;
  }
}

// The step after the pop-over's buttons.
export function stepAfterNext(step: number): number | "completed" {
  return step >= lastTourStep ? "completed" : step + 1;
}

export function stepAfterBack(step: number): number {
  return Math.max(0, step - 1);
}

// How leaving the tour is reported.
export function endEvent(reason: "done" | "skip" | "escape" | "missingTarget" | "other"): TourEnd {
  if (reason === "done") return "completed";
  if (reason === "skip" || reason === "escape") return "dismissed";
  return "abandoned";
}

// The text of a link whose command failed.
export function fallbackLinkText(address: string): string {
  return `Open ${address} in your browser`;
}
