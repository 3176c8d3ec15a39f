import { cleanup, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { createTestQueryClient, renderPageHook } from "../../../test/render";
import { AUTO_MODEL, OPENAI_MODELS, type ModelEntry } from "../api/model-lists";
import {
  listAvailableModels,
  pickDefaultModel,
  useAvailableModels,
  useDefaultModel,
  useOpenRouterModels,
  type ConfiguredProviders,
  type OpenRouterList,
} from "./use-models";

const LLAMA: ModelEntry = { label: "Meta: Llama", name: "meta/llama", provider: "openrouter" };
const LOADED: OpenRouterList = { models: [AUTO_MODEL, LLAMA], isLoading: false };
const LOADING: OpenRouterList = { models: undefined, isLoading: true };
const FAILED: OpenRouterList = { models: undefined, isLoading: false };
const keys = (hasOpenAI: boolean, hasOpenRouter: boolean, isLoading = false): ConfiguredProviders => ({
  hasOpenAI,
  hasOpenRouter,
  isLoading,
});
const GPT_5_2 = OPENAI_MODELS[0]!;

describe("default and available models", () => {
  it.each<[string, ConfiguredProviders, OpenRouterList, ModelEntry, boolean, ModelEntry[], boolean]>([
    ["both keys", keys(true, true), LOADED, GPT_5_2, false, [...OPENAI_MODELS, AUTO_MODEL, LLAMA], false],
    ["only OpenRouter, list loaded", keys(false, true), LOADED, AUTO_MODEL, false, [AUTO_MODEL, LLAMA], false],
    ["only OpenRouter, list loading", keys(false, true), LOADING, GPT_5_2, true, [], true],
    ["only OpenRouter, list failed", keys(false, true), FAILED, GPT_5_2, false, [], false],
    ["only OpenAI, list failed", keys(true, false), FAILED, GPT_5_2, false, [...OPENAI_MODELS], false],
    ["only OpenAI, list loaded", keys(true, false), LOADED, GPT_5_2, false, [...OPENAI_MODELS], false],
    ["no key, list loaded", keys(false, false), LOADED, GPT_5_2, false, [], false],
    ["no key, list loading", keys(false, false), LOADING, GPT_5_2, false, [], true],
    ["keys still loading", keys(false, false, true), LOADED, GPT_5_2, true, [], true],
  ])("%s", (_, providers, list, defaultModel, defaultLoading, available, availableLoading) => {
    expect(pickDefaultModel(providers, list)).toEqual({ defaultModel, isLoading: defaultLoading });
    expect(listAvailableModels(providers, list)).toEqual({ models: available, isLoading: availableLoading });
  });
});

describe("the hooks over the fetched list", () => {
  let fetchMock: ReturnType<typeof vi.fn>;
  const serve = () => {
    fetchMock = vi.fn(
      async () =>
        new Response(
          JSON.stringify({
            data: [{ id: "meta/llama", name: "Meta: Llama", architecture: { input_modalities: ["text"], output_modalities: ["text"] } }],
          }),
        ),
    );
    vi.stubGlobal("fetch", fetchMock);
  };
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  it("moves the default to the Auto entry once the list arrives, and keeps the available list's identity", async () => {
    serve();
    const client = createTestQueryClient();
    const providers = keys(true, true);
    const available = renderPageHook(() => useAvailableModels(providers), { client });
    const onlyOpenRouter = renderPageHook(() => useDefaultModel(keys(false, true)), { client });
    expect(onlyOpenRouter.result.current).toEqual({ defaultModel: GPT_5_2, isLoading: true });

    await waitFor(() => expect(available.result.current.isLoading).toBe(false));
    expect(available.result.current.models).toEqual([...OPENAI_MODELS, AUTO_MODEL, LLAMA]);
    expect(onlyOpenRouter.result.current).toEqual({ defaultModel: AUTO_MODEL, isLoading: false });
    const before = available.result.current.models;
    available.rerender();
    expect(available.result.current.models).toBe(before);
    expect(fetchMock).toHaveBeenCalledOnce();
  });

  it("reads the list again only once it is an hour old", async () => {
    serve();
    let now = 1_000_000;
    vi.spyOn(Date, "now").mockImplementation(() => now);
    const client = createTestQueryClient();

    const mount = async () => {
      const view = renderPageHook(() => useOpenRouterModels(), { client });
      await waitFor(() => expect(view.result.current.models).toBeDefined());
      await waitFor(() => expect(client.isFetching()).toBe(0));
      view.unmount();
    };
    await mount();
    now += 59 * 60 * 1000;
    await mount();
    expect(fetchMock).toHaveBeenCalledTimes(1);
    now += 2 * 60 * 1000;
    await mount();
    expect(fetchMock).toHaveBeenCalledTimes(2);
  });
});
