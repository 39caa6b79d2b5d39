// The product logo, drawn inline: a 2 x 4 pad mark and the word mark, 555 by 128.

import { padAccents } from "./notes";

export function Logo({ height }: { height: number }) {
  return (
    <svg
      className="logo"
      role="img"
      aria-label="Velto! Rivo"
      viewBox="0 0 555 128"
      width={(height * 555) / 128}
      height={height}
    >
      <rect x="4" y="8" width="112" height="112" rx="24" fill="#20232b" stroke="#3a3f4c" strokeWidth="4" />
      {padAccents.map((colour, i) => (
        <rect
          key={colour}
          x={20 + (i % 4) * 22}
          y={i < 4 ? 34 : 68}
          width="16"
          height="26"
          rx="5"
          fill={colour}
          opacity={i === 0 ? 1 : 0.82}
        />
      ))}
      <text
        x="140"
        y="90"
        fill="#f2f3f6"
        fontFamily="system-ui, 'DejaVu Sans', sans-serif"
        fontSize="76"
        fontWeight="800"
        textLength="405"
        lengthAdjust="spacingAndGlyphs"
      >
        Velto<tspan fill="#FF626B">!</tspan>{" "}
        <tspan fontWeight="400" fill="#c9ccd6">
          Rivo
        </tspan>
      </text>
    </svg>
  );
}
