import { focusManager, QueryClient, type DefaultOptions } from "@tanstack/react-query";

const SECOND = 1000;

/** 1 s, 2 s, 4 s, ... never more than 30 s; `attempt` counts failures so far, from 0. */
export function retryDelay(attempt: number): number {
  return Math.min(SECOND * 2 ** attempt, 30 * SECOND);
}

/**
 * The page query cache's rules: a result is stale at once and read again when
 * a component using it mounts or the page becomes visible; unused results go
 * after 5 minutes; a failed read is retried 3 times, a failed write never.
 *
 * Every read goes to the native side of this machine (or is a plain fetch
 * that fails by itself), so none waits for the browser's online flag: with
 * the default network mode a single "offline" event would park every read.
 */
export const PAGE_QUERY_DEFAULTS = {
  queries: {
    staleTime: 0,
    gcTime: 5 * 60 * SECOND,
    retry: 3,
    retryDelay,
    refetchOnMount: true,
    refetchOnWindowFocus: true,
    refetchOnReconnect: false,
    refetchIntervalInBackground: false,
    networkMode: "always",
  },
  mutations: {
    retry: false,
    networkMode: "always",
  },
} satisfies DefaultOptions;

let followingVisibility = false;

/**
 * Makes "the window gets focus" mean "the page becomes visible": WebKitGTK
 * fires visibilitychange on the document when a hidden window is shown, and
 * that is the only signal a hidden-then-shown window gives. Listening on the
 * document itself does not depend on the event bubbling up to window.
 */
export function followPageVisibility(): void {
  if (followingVisibility || typeof document === "undefined") return;
  followingVisibility = true;
  focusManager.setEventListener((handleFocus) => {
    // Without an argument the manager reads document.visibilityState itself.
    const onChange = () => handleFocus();
    document.addEventListener("visibilitychange", onChange);
    return () => document.removeEventListener("visibilitychange", onChange);
  });
}

/** The query cache of one page; each page creates exactly one, at its root. */
export function createQueryClient(overrides: DefaultOptions = {}): QueryClient {
  followPageVisibility();
  return new QueryClient({
    defaultOptions: {
      queries: { ...PAGE_QUERY_DEFAULTS.queries, ...overrides.queries },
      mutations: { ...PAGE_QUERY_DEFAULTS.mutations, ...overrides.mutations },
    },
  });
}
