import { afterEach, describe, expect, it, vi } from "vitest";
import { endpointsPath, fetchModelEndpoints } from "./model-endpoints";

function answer(status: number, body: unknown) {
  const fetchMock = vi.fn(async (_url: string, _init?: RequestInit) => new Response(JSON.stringify(body), { status }));
  vi.stubGlobal("fetch", fetchMock);
  return fetchMock;
}

afterEach(() => vi.unstubAllGlobals());

describe("the model endpoints request", () => {
  it.each<[string, string, string | null]>([
    ["an author and a slug", "openai/gpt-4o-mini", "/api/v1/models/openai/gpt-4o-mini/endpoints"],
    ["only the first two segments", "a/b/c", "/api/v1/models/a/b/endpoints"],
    ["segments encoded", "meta llama/llama-3:free", "/api/v1/models/meta%20llama/llama-3%3Afree/endpoints"],
    ["query and fragment characters encoded", "a/b?x=1#y", "/api/v1/models/a/b%3Fx%3D1%23y/endpoints"],
    ["an encoded dot kept as text", "a/%2e%2e", "/api/v1/models/a/%252e%252e/endpoints"],
    ["an empty author", "/gpt", null],
    ["an empty slug", "openai/", null],
    ["a '..' slug", "openai/..", null],
    ["a '..' author", "../models", null],
    ["a '.' segment", "./gpt", null],
  ])("uses %s", async (_, modelId, path) => {
    expect(endpointsPath(modelId)).toBe(path);
    const fetchMock = answer(200, { data: { endpoints: [] } });
    await expect(fetchModelEndpoints(modelId)).resolves.toEqual([]);
    expect(fetchMock.mock.calls.map(([url]) => url)).toEqual(path === null ? [] : [`https://openrouter.ai${path}`]);
  });

  it("maps the endpoints and sorts them by provider name in locale order", async () => {
    answer(200, {
      data: {
        id: "openai/gpt-4o-mini",
        endpoints: [
          { provider_name: "OpenAI", tag: "openai", quantization: null, context_length: 128000, price: {} },
          { provider_name: "azure", tag: "azure", quantization: "fp8", context_length: 64000 },
          { provider_name: "Ämter", tag: "aemter" },
          { tag: "no-name" },
        ],
      },
    });
    await expect(fetchModelEndpoints("openai/gpt-4o-mini")).resolves.toEqual([
      { provider_name: "Ämter", tag: "aemter" },
      { provider_name: "azure", tag: "azure", quantization: "fp8", context_length: 64000 },
      { provider_name: "OpenAI", tag: "openai", context_length: 128000 },
    ]);
  });

  it.each([
    ["no endpoints member", { data: { id: "a/b" } }],
    ["no data member", {}],
  ])("gives an empty list for %s", async (_, body) => {
    answer(200, body);
    await expect(fetchModelEndpoints("a/b")).resolves.toEqual([]);
  });

  it("fails with the status on a failing answer", async () => {
    answer(404, { error: { code: 404 } });
    await expect(fetchModelEndpoints("a/b")).rejects.toThrow(new Error("Failed to fetch endpoints: 404"));
  });
});
