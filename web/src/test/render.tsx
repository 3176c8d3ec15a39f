// Renders components and hooks through the page's real providers.
import type { QueryClient } from "@tanstack/react-query";
import { render, renderHook, type RenderHookOptions, type RenderOptions } from "@testing-library/react";
import type { ReactElement, ReactNode } from "react";
import { createQueryClient } from "../data/query-client";
import { PageQueryProvider } from "../data/query-provider";

/** The page's query cache without read retries, so a failing read shows at once. */
export function createTestQueryClient(): QueryClient {
  return createQueryClient({ queries: { retry: false } });
}

function wrapperFor(client: QueryClient) {
  return ({ children }: { children: ReactNode }) => <PageQueryProvider client={client}>{children}</PageQueryProvider>;
}

export function renderWithPage(ui: ReactElement, options: RenderOptions & { client?: QueryClient } = {}) {
  const { client = createTestQueryClient(), ...rest } = options;
  return { client, ...render(ui, { wrapper: wrapperFor(client), ...rest }) };
}

export function renderPageHook<Result, Props>(
  hook: (props: Props) => Result,
  options: RenderHookOptions<Props> & { client?: QueryClient } = {},
) {
  const { client = createTestQueryClient(), ...rest } = options;
  return { client, ...renderHook(hook, { wrapper: wrapperFor(client), ...rest }) };
}
