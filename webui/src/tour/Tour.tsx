// The product tour's pop-overs, drawn with driver.js; the shell owns the step and the panels.

import { driver } from "driver.js";
import type { Driver } from "driver.js";
import "driver.js/dist/driver.css";
import styles from "./Tour.module.css";
import { useEffect, useRef } from "react";
import { useShell } from "../bridge/shell";
import { fallbackLinkText, isTourLinkCommand, linkAddresses, tourSteps } from "./steps";

type EndReason = "skip" | "escape" | "missingTarget" | "other";

interface TourProps {
  step: number;
  onNext(): void;
  onBack(): void;
  onEnd(reason: EndReason | "done"): void;
}

// Frames to wait for a step's target to appear (a panel opening in the same update).
const targetWaitFrames = 20;

function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

// Paragraphs with [text](command) links, as HTML for the pop-over.
export function descriptionHtml(text: string): string {
  return text
    .split("\n\n")
    .map((paragraph) => {
      const html = escapeHtml(paragraph).replace(
        /\[([^\]]+)\]\((\w+)\)/g,
        (_, label: string, command: string) =>
          `<a href="${escapeHtml(isTourLinkCommand(command) ? linkAddresses[command] : "#")}" data-command="${command}">${label}</a>`,
      );
      return `<p>${html}</p>`;
    })
    .join("");
}

export function Tour(props: TourProps) {
  const { send } = useShell();
  const latest = useRef(props);
  latest.current = props;
  const sendRef = useRef(send);
  sendRef.current = send;
  const instance = useRef<Driver | null>(null);

  useEffect(() => {
    const reducedMotion = window.matchMedia?.("(prefers-reduced-motion: reduce)").matches ?? false;
    instance.current = driver({
      animate: !reducedMotion,
      duration: 400,
      overlayOpacity: 0.65,
      stagePadding: 6,
      stageRadius: 14,
      allowKeyboardControl: false,
      overlayClickBehavior: () => {},
      allowClose: true,
      showProgress: true,
      // The plain name too, for the tests that find the popover by it.
      popoverClass: `${styles["tour-popover"]} tour-popover`,
      steps: tourSteps.map((step, index) => ({
        element: step.target,
        popover: {
          title: step.title,
          description: descriptionHtml(step.description),
          showButtons: index === 0 ? ["next", "close"] : ["next", "previous", "close"],
          nextBtnText: step.next,
          doneBtnText: step.next,
          prevBtnText: "Back",
          progressText: `${index + 1} of ${tourSteps.length}`,
        },
      })),
      onNextClick: () => latest.current.onNext(),
      onPrevClick: () => latest.current.onBack(),
      onCloseClick: () => latest.current.onEnd("skip"),
      // The shell ends the tour; driver.js must not tear itself down on its own.
      onDestroyStarted: () => {},
      onPopoverRender: (popover) => {
        popover.closeButton.textContent = "Skip";
        popover.closeButton.setAttribute("aria-label", "Skip tour");
        for (const link of Array.from(popover.description.querySelectorAll<HTMLAnchorElement>("a[data-command]"))) {
          link.addEventListener("click", (event) => {
            event.preventDefault();
            const command = link.dataset.command ?? "";
            if (!isTourLinkCommand(command)) return;
            void sendRef.current({ type: command }).then((ok) => {
              if (!ok && link.isConnected) link.textContent = fallbackLinkText(link.href.replace(/\/$/, ""));
            });
          });
        }
      },
    });
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      event.stopPropagation();
      latest.current.onEnd("escape");
    };
    window.addEventListener("keydown", onKey, true);
    return () => {
      window.removeEventListener("keydown", onKey, true);
      instance.current?.destroy();
      instance.current = null;
    };
  }, []);

  useEffect(() => {
    let frame = 0;
    let waited = 0;
    const target = tourSteps[props.step]?.target ?? "";
    const show = () => {
      const element = document.querySelector(target);
      // A hidden target counts as missing: the pop-over would point at nothing.
      if (element === null || element.getClientRects().length === 0) {
        if (++waited > targetWaitFrames) latest.current.onEnd("missingTarget");
        else frame = requestAnimationFrame(show);
        return;
      }
      const tour = instance.current;
      if (tour === null) return;
      if (tour.isActive()) tour.moveTo(props.step);
      else tour.drive(props.step);
    };
    show();
    return () => cancelAnimationFrame(frame);
  }, [props.step]);

  return null;
}
