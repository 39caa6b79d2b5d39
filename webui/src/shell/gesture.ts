// Pointer and key handling shared by the master knob, the pan dials and the faders: one host gesture per drag,
// closed on release, cancel, lost capture, focus loss, window blur or when the control stops being active.

import { useCallback, useEffect, useRef, useState } from "react";
import type { KeyboardEvent, PointerEvent } from "react";
import { keyValue, sentValue } from "../controls";

export interface ValueControlOptions {
  control: "gain" | "gainDb" | "pan";
  // The value from the state object.
  value: number;
  // Double-click sets this.
  resetValue: number;
  // False while the control's view is hidden: an open drag ends.
  active?: boolean;
  // Movement since the last event; returns the new unrounded value.
  drag(current: number, up: number, right: number, fine: boolean, element: Element): number;
  start(): void;
  send(value: number): void;
  end(): void;
}

export function useValueControl(options: ValueControlOptions) {
  const latest = useRef(options);
  latest.current = options;
  const drag = useRef<{ x: number; y: number; value: number; sent: number } | null>(null);
  const [dragValue, setDragValue] = useState<number | null>(null);

  const end = useCallback(() => {
    if (drag.current === null) return;
    drag.current = null;
    setDragValue(null);
    latest.current.end();
  }, []);

  useEffect(() => {
    window.addEventListener("blur", end);
    return () => {
      window.removeEventListener("blur", end);
      end();
    };
  }, [end]);

  useEffect(() => {
    if (options.active === false) end();
  }, [options.active, end]);

  const onPointerDown = (event: PointerEvent<Element>) => {
    if (event.button !== 0 || drag.current !== null) return;
    event.preventDefault();
    const element = event.currentTarget as HTMLElement;
    element.focus();
    element.setPointerCapture?.(event.pointerId);
    const value = latest.current.value;
    drag.current = { x: event.clientX, y: event.clientY, value, sent: sentValue(latest.current.control, value) };
    setDragValue(drag.current.sent);
    latest.current.start();
  };

  const onPointerMove = (event: PointerEvent<Element>) => {
    const open = drag.current;
    if (open === null) return;
    const right = event.clientX - open.x;
    const up = open.y - event.clientY;
    if (right === 0 && up === 0) return;
    open.x = event.clientX;
    open.y = event.clientY;
    const { control } = latest.current;
    open.value = latest.current.drag(open.value, up, right, event.shiftKey, event.currentTarget);
    const value = sentValue(control, open.value);
    if (value === open.sent) return;
    open.sent = value;
    setDragValue(value);
    latest.current.send(value);
  };

  const onKeyDown = (event: KeyboardEvent<Element>) => {
    const { control, value } = latest.current;
    const next = keyValue(control, drag.current?.sent ?? value, event.key, event.shiftKey);
    if (next === null) return;
    event.preventDefault();
    latest.current.send(sentValue(control, next));
  };

  const onDoubleClick = () => latest.current.send(sentValue(latest.current.control, latest.current.resetValue));

  return {
    shown: dragValue ?? options.value,
    dragging: dragValue !== null,
    props: {
      onPointerDown,
      onPointerMove,
      onPointerUp: end,
      onPointerCancel: end,
      onLostPointerCapture: end,
      onBlur: end,
      onKeyDown,
      onDoubleClick,
    },
  };
}
