import { afterEach, describe, expect, it, vi } from "vitest";
import { AUTO_MODEL, MODELS_FAILED, OPENAI_MODELS, fetchOpenRouterModels } from "./model-lists";

const model = (id: unknown, name: unknown, input: string[] | null, output: string[] = ["text"]) => ({
  id,
  name,
  ...(input === null ? {} : { architecture: { input_modalities: input, output_modalities: output } }),
});

function answer(status: number, body: unknown) {
  const fetchMock = vi.fn(
    async (_url: string, _init?: RequestInit) =>
      new Response(typeof body === "string" ? body : JSON.stringify(body), { status }),
  );
  vi.stubGlobal("fetch", fetchMock);
  return fetchMock;
}

afterEach(() => vi.unstubAllGlobals());

describe("the OpenRouter model list", () => {
  it("lists only text-to-text models, the Auto entry first, then by label in locale order", async () => {
    const fetchMock = answer(200, {
      data: [
        model("z/zeta", "zeta", ["text"]),
        model("a/alpha", "Alpha", ["text", "image"]),
        model("e/emile", "Émile", ["image", "text", "file"], ["image", "text"]),
        model("i/image-out", "Image maker", ["image", "text"], ["image"]),
        model("s/speech-in", "Listener", ["audio"], ["text"]),
        model("b/beta", "beta", ["text"]),
        model("n/no-architecture", "No architecture", null),
        model(7, "A number for an id", ["text"]),
        model("u/unnamed", undefined, ["text"]),
      ],
    });

    const list = await fetchOpenRouterModels();

    // Code-unit order would put "Émile" after "zeta" and "Alpha" before "beta" only by case.
    expect(list).toEqual([
      AUTO_MODEL,
      { label: "Alpha", name: "a/alpha", provider: "openrouter" },
      { label: "beta", name: "b/beta", provider: "openrouter" },
      { label: "Émile", name: "e/emile", provider: "openrouter" },
      { label: "zeta", name: "z/zeta", provider: "openrouter" },
    ]);
    expect(AUTO_MODEL).toEqual({ label: "Auto (recommended)", name: "openrouter/auto", provider: "openrouter" });
    expect(fetchMock).toHaveBeenCalledOnce();
    const [url, init] = fetchMock.mock.calls[0]!;
    expect(url).toBe("https://openrouter.ai/api/v1/models");
    expect(init?.headers).toBeUndefined();
  });

  it.each<[string, number, unknown]>([
    ["a failing status", 503, { data: [] }],
    ["a body without data", 200, { models: [] }],
    ["data that is not a list", 200, { data: { id: "x" } }],
    ["a body that is not JSON", 200, "<html>"],
  ])("fails with its own text on %s", async (_, status, body) => {
    answer(status, body);
    await expect(fetchOpenRouterModels()).rejects.toThrow(new Error(MODELS_FAILED));
  });
});

it("has the six built-in OpenAI models, GPT-5.2 first", () => {
  expect(OPENAI_MODELS.map((m) => [m.label, m.name, m.provider])).toEqual([
    ["GPT-5.2", "gpt-5.2", "openai"],
    ["GPT-5.1", "gpt-5.1", "openai"],
    ["GPT-5", "gpt-5", "openai"],
    ["GPT-5 mini", "gpt-5-mini", "openai"],
    ["GPT-5 nano", "gpt-5-nano", "openai"],
    ["GPT-4.1", "gpt-4.1", "openai"],
  ]);
});
