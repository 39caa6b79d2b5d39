import * as Menu from "@radix-ui/react-dropdown-menu";
import { ChevronDown, FolderOpen, Save } from "lucide-react";
import { useState } from "react";
import { useShell } from "../bridge/shell";
import type { KitReplacement } from "../bridge/commands";
import { knobDrag } from "../ui/controls";
import { creditText, levelText, peakToDb } from "../ui/levels";
import { useMetersSelector } from "../bridge/meters";
import * as native from "../bridge/native";
import type { EditorState, PresetEntry } from "../bridge/schema";
import { KnobArt, SegmentMeter, gainAngle } from "../ui/Controls";
import { useValueControl } from "../ui/gesture";
import { Tip } from "../ui/Tip";
import { Button } from "../ui/Button";
import { classes } from "../ui/classes";
import common from "../ui/common.module.css";
import controls from "../ui/Controls.module.css";
import styles from "./Toolbar.module.css";

const cx = classes(common, controls, styles);

type PresetList = { kind: "loading" } | { kind: "failed" } | { kind: "ready"; presets: PresetEntry[] };

interface ToolbarProps {
  state: EditorState;
  onReplace(command: KitReplacement): void;
  onSave(saveAs: boolean): void;
  onSettings(): void;
  onMenuOpenChange(open: boolean): void;
}

export function Toolbar(props: ToolbarProps) {
  const { state } = props;
  return (
    <section className={cx("toolbar")} aria-label="Kit and output">
      <KitMenu {...props} />
      <Tip text="Open kit preset">
        <Button variant="tool" aria-label="Open kit preset" onClick={() => props.onReplace({ type: "openPreset" })}>
          <FolderOpen size={18} />
        </Button>
      </Tip>
      <Tip text="Save kit preset">
        <Button variant="tool" aria-label="Save kit preset" data-tour="save-kit" onClick={() => props.onSave(false)}>
          <Save size={18} />
        </Button>
      </Tip>
      <Credits state={state} onSettings={props.onSettings} />
      <div className={cx("toolbar-spacer")} />
      <MasterKnob gainDb={state.gainDb} />
      <StereoMeter />
    </section>
  );
}

function KitMenu({ state, onReplace, onSave, onMenuOpenChange }: ToolbarProps) {
  const { notify } = useShell();
  const [open, setOpen] = useState(false);
  const [list, setList] = useState<PresetList>({ kind: "loading" });

  const changeOpen = (next: boolean) => {
    setOpen(next);
    onMenuOpenChange(next);
    if (!next) return;
    setList({ kind: "loading" });
    const fail = () => {
      setList({ kind: "failed" });
      notify("Could not load presets. Reopen the kit menu to try again.", "error");
    };
    native.getPresets().then((presets) => setList({ kind: "ready", presets }), fail);
  };

  const current = list.kind === "ready" ? (list.presets.find((preset) => preset.current)?.id ?? "") : "";
  const title = `${state.title}${state.dirty ? " *" : ""}`;
  // A long name gives way (ellipsis) before the unsaved marker does; the tip shows it whole.
  return (
    <Menu.Root open={open} onOpenChange={changeOpen} modal={false}>
      <Tip text={`${state.title}${state.dirty ? " (unsaved changes)" : ""}`}>
        <Menu.Trigger asChild>
          <button type="button" className={cx("lcd kit-display")} aria-label={`Kit: ${title}. Open the kit menu`}>
            <span className={cx("lcd-ghost")} aria-hidden="true">
              ~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~
            </span>
            <span className={cx("lcd-text kit-title")} data-testid="kit-title">
              <span className={cx("kit-name")}>{state.title}</span>
              {state.dirty && <span className={cx("kit-marker")}> *</span>}
            </span>
            <ChevronDown className={cx("kit-chevron")} size={16} aria-hidden="true" />
          </button>
        </Menu.Trigger>
      </Tip>
      <Menu.Portal>
        <Menu.Content className={cx("menu")} align="start" sideOffset={6} collisionPadding={8}>
          <Menu.Label className={cx("menu-label")}>Kit presets</Menu.Label>
          {list.kind === "loading" && <div className={cx("menu-note")}>Loading presets...</div>}
          {list.kind === "failed" && <div className={cx("menu-note error")}>Could not load presets</div>}
          {list.kind === "ready" && list.presets.length === 0 && (
            <div className={cx("menu-note")}>No saved presets</div>
          )}
          {list.kind === "ready" && list.presets.length > 0 && (
            // The group only shows which preset is checked. Radix calls both the group's value handler and the
            // item's select handler for one choice, so the item alone opens its preset (the checked one too, which
            // reloads it).
            <Menu.RadioGroup value={current}>
              {list.presets.map((preset) => (
                <Menu.RadioItem
                  key={preset.id}
                  value={preset.id}
                  className={cx("menu-item")}
                  onSelect={() => onReplace({ type: "openPreset", preset: preset.id })}
                >
                  {/* The item's checked state already says it; the mark would only add "●" to its name. */}
                  <Menu.ItemIndicator className={cx("menu-check")} aria-hidden="true">
                    ●
                  </Menu.ItemIndicator>
                  {preset.title}
                </Menu.RadioItem>
              ))}
            </Menu.RadioGroup>
          )}
          <Menu.Separator className={cx("menu-separator")} />
          <Menu.Item className={cx("menu-item")} onSelect={() => onReplace({ type: "newKit" })}>
            New empty kit
          </Menu.Item>
          <Menu.Item className={cx("menu-item")} onSelect={() => onSave(true)}>
            Save as new preset...
          </Menu.Item>
        </Menu.Content>
      </Menu.Portal>
    </Menu.Root>
  );
}

export function creditTip(state: EditorState): string {
  if (!state.connected) return "Connect your Stability account to see your credit balance";
  if (state.creditsLoading) return "Loading Stability credit balance";
  if (state.creditsError !== "") return `${state.creditsError} Click to retry.`;
  return `Stability credit balance: ${creditText(state.credits)} credits. Click to refresh.`;
}

function Credits({ state, onSettings }: { state: EditorState; onSettings(): void }) {
  const { send } = useShell();
  const tip = creditTip(state);
  return (
    <>
      <Tip text={tip}>
        <button
          type="button"
          className={cx("lcd credits")}
          aria-describedby="credit-tip"
          disabled={state.creditsLoading}
          onClick={() => (state.connected ? void send({ type: "refreshCredits" }) : onSettings())}
        >
          <span className={cx("lcd-text")}>{state.creditsLoading ? "..." : creditText(state.credits)}</span>
          <span className={cx("lcd-unit")}> CR</span>
        </button>
      </Tip>
      <span id="credit-tip" className={cx("visually-hidden")}>
        {tip}
      </span>
    </>
  );
}

function MasterKnob({ gainDb }: { gainDb: number }) {
  const { send } = useShell();
  const knob = useValueControl({
    control: "gain",
    value: gainDb,
    resetValue: -6,
    drag: (value, up, right, fine) => knobDrag(value, up, right, fine),
    start: () => void send({ type: "gainStart" }),
    send: (value) => void send({ type: "gain", value }),
    end: () => void send({ type: "gainEnd" }),
  });
  const text = `Master volume: ${knob.shown.toFixed(1)} dB`;
  return (
    <div className={cx("master")}>
      <Tip text={text}>
        <div
          className={cx("knob master-knob")}
          role="slider"
          tabIndex={0}
          aria-label="Master volume"
          aria-valuemin={-60}
          aria-valuemax={6}
          aria-valuenow={knob.shown}
          aria-valuetext={levelText(knob.shown)}
          {...knob.props}
        >
          <KnobArt angle={gainAngle(knob.shown)} origin={-135} accent="#e7e9ee" size={44} active={knob.dragging} />
        </div>
      </Tip>
      <div className={cx("master-readout")} aria-hidden="true">
        <span className={cx("caption")}>Master</span>
        <span className={cx("value")}>{levelText(knob.shown)}</span>
      </div>
    </div>
  );
}

const selectLevels = (meters: { peaks: [number, number] } | null): string =>
  meters === null ? "-60,-60" : `${peakToDb(meters.peaks[0])},${peakToDb(meters.peaks[1])}`;

function StereoMeter() {
  const levels = useMetersSelector(selectLevels);
  const [left, right] = levels.split(",").map(Number) as [number, number];
  return (
    <div className={cx("stereo-meter")} role="img" aria-label="Stereo output levels">
      <SegmentMeter left={left} right={right} />
    </div>
  );
}
