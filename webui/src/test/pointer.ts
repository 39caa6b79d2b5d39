// jsdom has no PointerEvent, so fireEvent.pointerDown would lose "button" and "clientX"; a MouseEvent with a
// pointer id keeps them.
if (typeof window !== "undefined" && window.PointerEvent === undefined) {
  class PointerEventStandIn extends MouseEvent {
    readonly pointerId: number;
    constructor(type: string, init: PointerEventInit = {}) {
      super(type, init);
      this.pointerId = init.pointerId ?? 1;
    }
  }
  window.PointerEvent = PointerEventStandIn as unknown as typeof PointerEvent;
}
export {};
