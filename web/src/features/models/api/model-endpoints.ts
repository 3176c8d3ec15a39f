// The providers that serve one OpenRouter model, for pinning a provider.
import { queryOptions } from "@tanstack/react-query";
import { queryKeys } from "../../../data/query-keys";
import { OPENROUTER_API_ORIGIN } from "./model-lists";

export interface ModelEndpoint {
  provider_name: string;
  /** What a prompt stores as its pinned provider. */
  tag: string;
  quantization?: string;
  context_length?: number;
}

const MINUTE = 60 * 1000;

/** Whether the endpoints of this id may be asked for at all: "author/slug...". */
export const canListEndpoints = (modelId: string) => modelId !== "" && modelId.includes("/");

/**
 * The path of a model's endpoints, or null when the id's first two segments do
 * not name a model. Each segment is encoded, and "." and ".." are refused: the
 * URL parser would otherwise resolve them and send the request elsewhere on
 * the API.
 */
export function endpointsPath(modelId: string): string | null {
  const [author = "", slug = ""] = modelId.split("/");
  const usable = (segment: string) => segment !== "" && segment !== "." && segment !== "..";
  if (!usable(author) || !usable(slug)) return null;
  return `/api/v1/models/${encodeURIComponent(author)}/${encodeURIComponent(slug)}/endpoints`;
}

type Json = Record<string, unknown>;
const isObject = (value: unknown): value is Json =>
  typeof value === "object" && value !== null && !Array.isArray(value);

// An endpoint without a name and a tag could be neither shown nor pinned.
function toEndpoint(value: unknown): ModelEndpoint | null {
  if (!isObject(value) || typeof value.provider_name !== "string" || typeof value.tag !== "string") return null;
  const endpoint: ModelEndpoint = { provider_name: value.provider_name, tag: value.tag };
  if (typeof value.quantization === "string") endpoint.quantization = value.quantization;
  if (typeof value.context_length === "number") endpoint.context_length = value.context_length;
  return endpoint;
}

/** The model's endpoints by provider name in the page's locale order; [] without a request for an unusable id. */
export async function fetchModelEndpoints(modelId: string, signal?: AbortSignal): Promise<ModelEndpoint[]> {
  const path = endpointsPath(modelId);
  if (path === null) return [];
  const response = await fetch(OPENROUTER_API_ORIGIN + path, { signal });
  if (!response.ok) throw new Error(`Failed to fetch endpoints: ${response.status}`);
  const body: unknown = await response.json();
  const list = isObject(body) && isObject(body.data) ? body.data.endpoints : undefined;
  const endpoints = (Array.isArray(list) ? list : [])
    .map(toEndpoint)
    .filter((endpoint): endpoint is ModelEndpoint => endpoint !== null);
  return endpoints.sort((a, b) => a.provider_name.localeCompare(b.provider_name));
}

export const modelEndpointsQuery = (modelId: string, enabled: boolean) =>
  queryOptions({
    queryKey: queryKeys.modelEndpoints(modelId),
    queryFn: ({ signal }) => fetchModelEndpoints(modelId, signal),
    enabled: enabled && canListEndpoints(modelId),
    staleTime: 5 * MINUTE,
    gcTime: 30 * MINUTE,
  });
