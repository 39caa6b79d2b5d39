import { act, renderHook } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { useRequest } from "./useRequest";

// Calls that the test settles by hand, in any order.
function calls() {
  const pending: { resolve(value: string): void; reject(error: Error): void }[] = [];
  const load = () => new Promise<string>((resolve, reject) => pending.push({ resolve, reject }));
  const settle = (index: number, outcome: string | Error) =>
    act(async () => {
      const call = pending[index];
      if (outcome instanceof Error) call?.reject(outcome);
      else call?.resolve(outcome);
    });
  return { pending, load, settle };
}

describe("request state", () => {
  it("shows only the newest call's answer, whatever order they arrive in", async () => {
    const { pending, load, settle } = calls();
    const { result, rerender } = renderHook(({ id }) => useRequest(load, [id]), { initialProps: { id: "a" } });
    rerender({ id: "b" });
    expect(pending).toHaveLength(2);
    await settle(1, "b");
    await settle(0, "a");
    expect(result.current).toMatchObject({ data: "b", loading: false });
  });

  it("keeps the last good answer when a newer call fails, and clears the failure on success", async () => {
    const { load, settle } = calls();
    const { result } = renderHook(() => useRequest(load, []));
    await settle(0, "first");
    act(() => result.current.reload());
    expect(result.current.loading).toBe(true);
    await settle(1, new Error("gone"));
    expect(result.current).toMatchObject({ data: "first", loading: false });
    expect(result.current.error).toBeInstanceOf(Error);
    act(() => result.current.reload());
    await settle(2, "third");
    expect(result.current).toMatchObject({ data: "third", error: undefined });
  });

  it("loads nothing for a null key, forgets the answer, and ignores answers after unmount", async () => {
    const { pending, load, settle } = calls();
    const seen: string[] = [];
    const { result, rerender, unmount } = renderHook(
      ({ key }: { key: string[] | null }) => useRequest(load, key, { onSuccess: (data) => seen.push(data) }),
      { initialProps: { key: ["a"] as string[] | null } },
    );
    await settle(0, "a");
    rerender({ key: null });
    expect(result.current).toMatchObject({ data: undefined, loading: false });
    rerender({ key: ["b"] });
    unmount();
    await settle(1, "b");
    expect(pending).toHaveLength(2);
    expect(seen).toEqual(["a"]);
  });

  it("loads again on window focus only when asked to", () => {
    const { pending, load } = calls();
    renderHook(() => useRequest(load, ["plain"]));
    renderHook(() => useRequest(load, ["focus"], { reloadOnFocus: true }));
    expect(pending).toHaveLength(2);
    act(() => {
      window.dispatchEvent(new Event("focus"));
    });
    expect(pending).toHaveLength(3);
  });
});
