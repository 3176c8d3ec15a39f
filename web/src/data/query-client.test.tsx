import { useMutation, useQuery, type QueryClient } from "@tanstack/react-query";
import { act, cleanup, renderHook, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createQueryClient, retryDelay } from "./query-client";
import { PageQueryProvider } from "./query-provider";

let client: QueryClient;
const wrapper = ({ children }: { children: ReactNode }) => <PageQueryProvider client={client}>{children}</PageQueryProvider>;

let visibility: DocumentVisibilityState = "visible";
beforeEach(() => {
  client = createQueryClient();
  visibility = "visible";
  Object.defineProperty(document, "visibilityState", { configurable: true, get: () => visibility });
});
afterEach(() => {
  cleanup();
  client.clear();
  vi.useRealTimers();
  delete (document as { visibilityState?: unknown }).visibilityState;
});

// Dispatched on the document without bubbling: WebKitGTK's signal must be
// caught where it is fired, not only if it reaches window.
function pageBecomes(state: DocumentVisibilityState) {
  visibility = state;
  document.dispatchEvent(new Event("visibilitychange", { bubbles: false }));
}

describe("retries", () => {
  it("retry a failed read three times after 1 s, 2 s and 4 s, then fail; a write runs once", async () => {
    vi.useFakeTimers();
    const start = Date.now();
    const readAt: number[] = [];
    const write = vi.fn(() => Promise.reject("write failed"));
    const { result } = renderHook(
      () => ({
        read: useQuery({
          queryKey: ["failing"],
          queryFn: () => {
            readAt.push(Date.now() - start);
            return Promise.reject("read failed");
          },
        }),
        write: useMutation({ mutationFn: write }),
      }),
      { wrapper },
    );
    await act(() => vi.advanceTimersByTimeAsync(20_000));
    expect(readAt).toEqual([0, 1000, 3000, 7000]);
    expect(result.current.read.error).toBe("read failed");

    await act(async () => {
      await result.current.write.mutateAsync(undefined).catch(() => {});
      await vi.advanceTimersByTimeAsync(60_000);
    });
    expect(write).toHaveBeenCalledTimes(1);
  });

  it.each([
    [0, 1000],
    [1, 2000],
    [2, 4000],
    [4, 16000],
    [5, 30000],
    [9, 30000],
  ])("wait after failure %i: %i ms", (attempt, ms) => {
    expect(retryDelay(attempt)).toBe(ms);
  });
});

describe("freshness", () => {
  it("reads again for every new user and when the page becomes visible again, not when it hides", async () => {
    let reads = 0;
    const use = () => useQuery({ queryKey: ["counted"], queryFn: () => ++reads });
    const first = renderHook(use, { wrapper });
    await waitFor(() => expect(first.result.current.data).toBe(1));

    const second = renderHook(use, { wrapper });
    expect(second.result.current.data).toBe(1); // the old result shows while reading again
    await waitFor(() => expect(first.result.current.data).toBe(2));

    act(() => pageBecomes("hidden"));
    await new Promise((r) => setTimeout(r, 20));
    expect(reads).toBe(2);
    act(() => pageBecomes("visible"));
    await waitFor(() => expect(first.result.current.data).toBe(3));
  });

  it("discards a result 5 minutes after its last user is gone", async () => {
    vi.useFakeTimers();
    const { unmount } = renderHook(() => useQuery({ queryKey: ["kept"], queryFn: () => "value" }), { wrapper });
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(client.getQueryData(["kept"])).toBe("value");
    unmount();
    await vi.advanceTimersByTimeAsync(5 * 60_000 - 1);
    expect(client.getQueryData(["kept"])).toBe("value");
    await vi.advanceTimersByTimeAsync(1);
    expect(client.getQueryData(["kept"])).toBeUndefined();
  });

  it("keeps reading when the web view reports being offline", async () => {
    renderHook(() => null, { wrapper }); // the mounted cache now follows online and offline events
    window.dispatchEvent(new Event("offline"));
    try {
      const { result } = renderHook(() => useQuery({ queryKey: ["local"], queryFn: () => "native answer" }), {
        wrapper,
      });
      await waitFor(() => expect(result.current.data).toBe("native answer"));
    } finally {
      window.dispatchEvent(new Event("online"));
    }
  });
});
