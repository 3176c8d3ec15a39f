import { cleanup, waitFor } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";
import { renderPageHook } from "../../../test/render";
import { useModelEndpoints } from "./use-model-endpoints";

function serve(status: number, body: unknown) {
  const fetchMock = vi.fn(async (_url: string) => new Response(JSON.stringify(body), { status }));
  vi.stubGlobal("fetch", fetchMock);
  return fetchMock;
}

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

it.each([
  ["disabled", "openai/gpt-4o-mini", false],
  ["an id without '/'", "gpt-4o-mini", true],
  ["an empty id", "", true],
])("asks for nothing when %s", async (_, modelId, enabled) => {
  const fetchMock = serve(200, { data: { endpoints: [{ provider_name: "OpenAI", tag: "openai" }] } });
  const { result } = renderPageHook(() => useModelEndpoints(modelId, enabled));
  await new Promise((resolve) => setTimeout(resolve, 20));
  expect(fetchMock).not.toHaveBeenCalled();
  expect(result.current).toMatchObject({ endpoints: [], isLoading: false });
});

it("loads the endpoints of an OpenRouter model", async () => {
  const fetchMock = serve(200, { data: { endpoints: [{ provider_name: "OpenAI", tag: "openai", context_length: 1 }] } });
  const { result } = renderPageHook(() => useModelEndpoints("openai/gpt-4o-mini", true));
  expect(result.current.isLoading).toBe(true);
  await waitFor(() => expect(result.current.isLoading).toBe(false));
  expect(result.current.endpoints).toEqual([{ provider_name: "OpenAI", tag: "openai", context_length: 1 }]);
  expect(fetchMock).toHaveBeenCalledExactlyOnceWith("https://openrouter.ai/api/v1/models/openai/gpt-4o-mini/endpoints", expect.anything());
});

it("leaves the list empty when the fetch fails", async () => {
  serve(500, {});
  const { result } = renderPageHook(() => useModelEndpoints("openai/gpt-4o-mini", true));
  await waitFor(() => expect(result.current.error).toEqual(new Error("Failed to fetch endpoints: 500")));
  expect(result.current).toMatchObject({ endpoints: [], isLoading: false });
});
