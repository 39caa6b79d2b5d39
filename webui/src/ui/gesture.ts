// Pointer and key handling shared by the master knob, the pan dials and the faders: one host gesture per drag,
// closed on release, cancel, lost capture, focus loss, window blur or when the control stops being active.

import { useCallback, useEffect, useRef, useState } from "react";
import type { KeyboardEvent, PointerEvent } from "react";
import { keyValue, sentValue } from "./controls";
import type { ValueControl } from "./controls";

// How long a sent value outlives states that do not confirm it. The native side sends a state at most every
// 100 ms, so a value it took is confirmed well within this; one it refused or changed gives way afterwards.
export const settleMs = 1000;

// The value a control shows and steps from. States lag behind what the page sent, so the value last sent is
// kept until a state confirms it (carries an equal value) or, failing that, until settleMs after the last send.
// States with other values meanwhile are taken as older than the send and do not replace it. After that the
// state rules again, so host automation shows as soon as the page's own sends are confirmed.
export function usePendingValue<T>(confirmed: T, same: (a: T, b: T) => boolean) {
  const [pending, setPending] = useState<{ value: T } | null>(null);
  // Event handlers read these, so that two events before a render still chain.
  const held = useRef<{ value: T } | null>(null);
  const latest = useRef({ confirmed, same });
  latest.current = { confirmed, same };
  const timer = useRef<number | undefined>(undefined);

  const release = useCallback(() => {
    window.clearTimeout(timer.current);
    held.current = null;
    setPending(null);
  }, []);

  useEffect(() => () => window.clearTimeout(timer.current), []);

  useEffect(() => {
    if (held.current !== null && latest.current.same(confirmed, held.current.value)) release();
  }, [confirmed, release]);

  const hold = useCallback(
    (value: T) => {
      held.current = { value };
      setPending(held.current);
      window.clearTimeout(timer.current);
      timer.current = window.setTimeout(release, settleMs);
    },
    [release],
  );

  const current = useCallback(() => (held.current !== null ? held.current.value : latest.current.confirmed), []);

  return { shown: pending !== null ? pending.value : confirmed, current, hold };
}

export interface ValueControlOptions {
  control: ValueControl;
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
  const pending = usePendingValue(
    options.value,
    (a, b) => sentValue(latest.current.control, a) === sentValue(latest.current.control, b),
  );
  const send = (value: number) => {
    pending.hold(value);
    latest.current.send(value);
  };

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
    const value = pending.current();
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
    send(value);
  };

  const onKeyDown = (event: KeyboardEvent<Element>) => {
    const { control } = latest.current;
    const next = keyValue(control, drag.current?.sent ?? pending.current(), event.key, event.shiftKey);
    if (next === null) return;
    event.preventDefault();
    send(sentValue(control, next));
  };

  const onDoubleClick = () => send(sentValue(latest.current.control, latest.current.resetValue));

  return {
    shown: dragValue ?? pending.shown,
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
