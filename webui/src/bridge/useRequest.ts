// Request state for the native functions, written once for every request of the page: only the newest call of
// a request may change what is shown (an older answer arriving late is dropped, as is one arriving after the
// component went), the last good value stays while a newer call fails, and a request may load again whenever the
// window gets focus back.

import { useCallback, useEffect, useRef, useState } from "react";

export interface RequestOptions<T> {
  // Loads again when the window gets focus back (a drag into the host, a folder opened meanwhile).
  reloadOnFocus?: boolean;
  // Called for the newest call's outcome only.
  onSuccess?(data: T): void;
  onError?(error: unknown): void;
}

export interface Request<T> {
  // The last good answer; undefined before the first one, and again once the key is null.
  data: T | undefined;
  // The newest call's failure, cleared by the next success.
  error: unknown;
  loading: boolean;
  // Calls again with the current key.
  reload(): void;
}

interface Outcome<T> {
  data: T | undefined;
  error: unknown;
  loading: boolean;
}

// Calls load whenever the key (compared by its JSON) changes; a null key means nothing to load.
export function useRequest<T>(
  load: () => Promise<T>,
  key: readonly unknown[] | null,
  options: RequestOptions<T> = {},
): Request<T> {
  const [outcome, setOutcome] = useState<Outcome<T>>({ data: undefined, error: undefined, loading: key !== null });
  const newest = useRef(0);
  const latest = useRef({ load, options });
  latest.current = { load, options };
  const keyText = key === null ? null : JSON.stringify(key);

  const run = useCallback(() => {
    const call = ++newest.current;
    setOutcome((current) => (current.loading ? current : { ...current, loading: true }));
    latest.current.load().then(
      (data) => {
        if (call !== newest.current) return;
        setOutcome({ data, error: undefined, loading: false });
        latest.current.options.onSuccess?.(data);
      },
      (error: unknown) => {
        if (call !== newest.current) return;
        setOutcome((current) => ({ data: current.data, error, loading: false }));
        latest.current.options.onError?.(error);
      },
    );
  }, []);

  useEffect(() => {
    if (keyText === null) {
      setOutcome({ data: undefined, error: undefined, loading: false });
      return;
    }
    run();
    // Whatever is still on its way belongs to the old key (or to a component that is gone).
    return () => {
      newest.current += 1;
    };
  }, [keyText, run]);

  const reloadOnFocus = options.reloadOnFocus === true && keyText !== null;
  useEffect(() => {
    if (!reloadOnFocus) return;
    window.addEventListener("focus", run);
    return () => window.removeEventListener("focus", run);
  }, [reloadOnFocus, run]);

  const reload = useCallback(() => {
    if (keyText !== null) run();
  }, [keyText, run]);

  return { ...outcome, reload };
}
