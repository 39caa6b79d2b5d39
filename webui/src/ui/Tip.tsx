// The page's one kind of tool tip, on Radix UI (never the browser's own title tips); the element keeps its own
// accessible name. A tip outside the instrument's provider (a panel mounted on its own) brings its own.

import * as Tooltip from "@radix-ui/react-tooltip";
import { createContext, useContext } from "react";
import type { FocusEvent, ReactElement, ReactNode } from "react";
import { classes } from "./classes";
import styles from "./Tip.module.css";

const cx = classes(styles);

const Provided = createContext(false);

function Provider({ children }: { children: ReactNode }) {
  return (
    <Tooltip.Provider delayDuration={500} skipDelayDuration={200}>
      {children}
    </Tooltip.Provider>
  );
}

export function TipProvider({ children }: { children: ReactNode }) {
  return (
    <Provider>
      <Provided.Provider value={true}>{children}</Provided.Provider>
    </Provider>
  );
}

// A tool tip shows on focus only when the focus came from Tab. Focus given back by a panel or dialog that Escape
// closed counts as keyboard focus to the engines (:focus-visible), and its tip would pop up over the controls
// below the button and take the producer's next click.
let tabbing = false;
if (typeof document !== "undefined") {
  document.addEventListener("keydown", (event) => (tabbing = event.key === "Tab"), true);
  document.addEventListener("pointerdown", () => (tabbing = false), true);
}

function quietUnlessTabbing(event: FocusEvent<HTMLElement>) {
  if (!tabbing) event.preventDefault();
}

export function Tip({
  text,
  children,
  side,
}: {
  text: string;
  children: ReactElement;
  side?: "top" | "bottom" | "left" | "right";
}) {
  const tip = (
    <Tooltip.Root>
      <Tooltip.Trigger asChild onFocus={quietUnlessTabbing}>
        {children}
      </Tooltip.Trigger>
      <Tooltip.Portal>
        <Tooltip.Content className={cx("tip")} side={side ?? "bottom"} sideOffset={6} collisionPadding={8}>
          {text}
        </Tooltip.Content>
      </Tooltip.Portal>
    </Tooltip.Root>
  );
  return useContext(Provided) ? tip : <Provider>{tip}</Provider>;
}
