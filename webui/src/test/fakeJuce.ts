import { nativeFunctionNames } from "../bridge/native";

export interface Invocation {
  name: string;
  params: unknown[];
  resultId: number;
}

// A stand-in for the web view's window.__JUCE__: records invocations and lets a test complete them or emit
// events the way the native side does.
export function installFakeJuce(functions: readonly string[] = nativeFunctionNames) {
  const listeners = new Map<string, Map<number, (payload: unknown) => void>>();
  const invocations: Invocation[] = [];
  let nextToken = 0;

  const dispatch = (eventId: string, payload: unknown) => {
    for (const listener of Array.from(listeners.get(eventId)?.values() ?? [])) listener(payload);
  };

  const backend = {
    addEventListener(eventId: string, listener: (payload: unknown) => void) {
      if (!listeners.has(eventId)) listeners.set(eventId, new Map());
      const id = nextToken++;
      listeners.get(eventId)?.set(id, listener);
      return [eventId, id] as const;
    },
    removeEventListener([eventId, id]: readonly [string, number]) {
      listeners.get(eventId)?.delete(id);
    },
    emitEvent(eventId: string, payload: unknown) {
      if (eventId === "__juce__invoke") invocations.push(payload as Invocation);
    },
  };

  window.__JUCE__ = { backend, initialisationData: { __juce__functions: [...functions] } } as never;

  return {
    backend,
    invocations,
    emit: dispatch,
    complete(resultId: number, result: unknown) {
      dispatch("__juce__complete", { promiseId: resultId, result });
    },
    // Completes the most recent call of a function.
    answer(name: string, result: unknown) {
      const call = invocations.filter((entry) => entry.name === name).pop();
      if (call === undefined) throw new Error(`no call of ${name}`);
      dispatch("__juce__complete", { promiseId: call.resultId, result });
    },
  };
}

export function removeFakeJuce() {
  delete window.__JUCE__;
}
