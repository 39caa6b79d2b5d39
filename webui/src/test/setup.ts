// What jsdom lacks and the Radix UI primitives use; each stand-in is installed only when missing.

class NoResizeObserver {
  observe() {}
  unobserve() {}
  disconnect() {}
}

const globals = globalThis as Record<string, unknown>;
if (globals.ResizeObserver === undefined) globals.ResizeObserver = NoResizeObserver;

if (typeof window !== "undefined") {
  // Pointer events carry the mouse fields (button, clientX, shiftKey) the controls read.
  if (window.PointerEvent === undefined) {
    class PointerEventStandIn extends window.MouseEvent {
      readonly pointerId: number;
      readonly pointerType: string;
      constructor(type: string, init: PointerEventInit = {}) {
        super(type, init);
        this.pointerId = init.pointerId ?? 1;
        this.pointerType = init.pointerType ?? "mouse";
      }
    }
    window.PointerEvent = PointerEventStandIn as unknown as typeof PointerEvent;
  }
  const element = window.HTMLElement.prototype as unknown as Record<string, unknown>;
  element.hasPointerCapture ??= () => false;
  element.setPointerCapture ??= () => {};
  element.releasePointerCapture ??= () => {};
  element.scrollIntoView ??= () => {};
  window.matchMedia ??= ((query: string) => ({
    matches: false,
    media: query,
    onchange: null,
    addListener() {},
    removeListener() {},
    addEventListener() {},
    removeEventListener() {},
    dispatchEvent: () => false,
  })) as typeof window.matchMedia;
}
