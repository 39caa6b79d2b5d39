// Drawn controls: the rotary knob (master volume, pan), the fader, and the meters.

import { memo } from "react";
import { dbToFader, knobAngle, litSegments, meterSegmentCount, segmentZone } from "./levels";
import { classes } from "./classes";
import styles from "./Controls.module.css";

const cx = classes(styles);

function polar(cx: number, cy: number, r: number, degrees: number): [number, number] {
  const radians = ((degrees - 90) * Math.PI) / 180;
  return [cx + r * Math.cos(radians), cy + r * Math.sin(radians)];
}

function arc(cx: number, cy: number, r: number, from: number, to: number): string {
  const [a, b] = [Math.min(from, to), Math.max(from, to)];
  const [x1, y1] = polar(cx, cy, r, a);
  const [x2, y2] = polar(cx, cy, r, b);
  return `M ${x1.toFixed(2)} ${y1.toFixed(2)} A ${r} ${r} 0 ${b - a > 180 ? 1 : 0} 1 ${x2.toFixed(2)} ${y2.toFixed(2)}`;
}

// A knob drawn for an angle -135..135; the value arc starts at `origin` degrees (-135, or 0 for pan).
export const KnobArt = memo(function KnobArt(props: {
  angle: number;
  origin: number;
  accent: string;
  size: number;
  active: boolean;
}) {
  const { angle, origin, accent, size, active } = props;
  const c = 50;
  const [mx, my] = polar(c, c, 27, angle);
  const [ix, iy] = polar(c, c, 12, angle);
  return (
    <svg className={cx("knob-art")} width={size} height={size} viewBox="0 0 100 100" aria-hidden="true">
      <path d={arc(c, c, 42, -135, 135)} className={cx("knob-track")} />
      {Math.abs(angle - origin) > 0.5 && (
        <path d={arc(c, c, 42, origin, angle)} className={cx("knob-value")} style={{ stroke: accent }} />
      )}
      <circle cx={c} cy={c} r={33} className={cx("knob-body")} />
      <circle cx={c} cy={c} r={28} className={cx(active ? "knob-cap active" : "knob-cap")} />
      <line x1={ix} y1={iy} x2={mx} y2={my} className={cx("knob-marker")} style={{ stroke: accent }} />
    </svg>
  );
});

export function gainAngle(db: number): number {
  return knobAngle(db);
}

export function panAngle(pan: number): number {
  return Math.max(-1, Math.min(1, pan)) * 135;
}

// The dB marks of the fader's scale, on its taper.
export const faderMarks = [6, 0, -5, -10, -20, -30, -60] as const;

export function faderMarkText(mark: number): string {
  return mark > 0 ? `+${mark}` : mark <= -60 ? "-∞" : String(mark);
}

// The fader's artwork: groove, ticks and cap at the taper position of `db`.
export const FaderArt = memo(function FaderArt(props: { db: number; accent: string; active: boolean }) {
  const position = dbToFader(props.db);
  return (
    <div className={cx("fader-art")} aria-hidden="true">
      <div className={cx("fader-groove")} />
      <div className={cx("fader-fill")} style={{ height: `${position * 100}%`, background: props.accent }} />
      {faderMarks.map((mark) => (
        <div key={mark} className={cx("fader-mark")} style={{ bottom: `${dbToFader(mark) * 100}%` }} />
      ))}
      <div className={cx(props.active ? "fader-cap active" : "fader-cap")} style={{ bottom: `${position * 100}%` }}>
        <div className={cx("fader-cap-line")} style={{ background: props.accent }} />
      </div>
    </div>
  );
});

// The fader's dB scale, beside it on the same taper (the fader's and the lane meter's 8 px insets).
export const FaderScale = memo(function FaderScale() {
  return (
    <div className={cx("fader-scale")} aria-hidden="true">
      {faderMarks.map((mark) => (
        <span key={mark} style={{ bottom: `${dbToFader(mark) * 100}%` }}>
          {faderMarkText(mark)}
        </span>
      ))}
    </div>
  );
});

// The stereo output meter: two rows of 40 segments.
export const SegmentMeter = memo(function SegmentMeter(props: { left: number; right: number }) {
  const rows: [string, number][] = [
    ["L", litSegments(props.left)],
    ["R", litSegments(props.right)],
  ];
  const width = 4;
  const gap = 1.5;
  return (
    <div className={cx("segment-meter")} aria-hidden="true">
      {rows.map(([label, lit]) => (
        <div className={cx("segment-row")} key={label}>
          <span className={cx("segment-label")}>{label}</span>
          <svg viewBox={`0 0 ${meterSegmentCount * (width + gap)} 8`} preserveAspectRatio="none">
            {Array.from({ length: meterSegmentCount }, (_, i) => (
              <rect
                key={i}
                x={i * (width + gap)}
                y={0}
                width={width}
                height={8}
                rx={0.8}
                className={cx(`segment ${segmentZone(i + 1)}${i < lit ? " lit" : ""}`)}
              />
            ))}
          </svg>
        </div>
      ))}
    </div>
  );
});

// A lane's vertical stereo meter on the fader's scale, with the held peak as a line.
export const LaneMeterArt = memo(function LaneMeterArt(props: { left: number; right: number; held: number }) {
  const bar = (db: number) => `${dbToFader(Math.min(db, 6)) * 100}%`;
  return (
    <div className={cx("lane-meter")} aria-hidden="true">
      {[props.left, props.right].map((db, i) => (
        <div className={cx("lane-meter-bar")} key={i}>
          <div className={cx("lane-meter-cover")} style={{ bottom: bar(db) }} />
        </div>
      ))}
      {props.held > -60 && <div className={cx("lane-meter-hold")} style={{ bottom: bar(props.held) }} />}
    </div>
  );
});
