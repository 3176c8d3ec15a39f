import { useQuery } from "@tanstack/react-query";
import { modelEndpointsQuery, type ModelEndpoint } from "../api/model-endpoints";

const NONE: readonly ModelEndpoint[] = Object.freeze([]);

/**
 * The endpoints of an OpenRouter model; asked for only while enabled and the
 * id has the form "author/slug". Empty until loaded and after a failed fetch.
 */
export function useModelEndpoints(modelId: string, enabled: boolean) {
  const query = useQuery(modelEndpointsQuery(modelId, enabled));
  return { endpoints: query.data ?? NONE, isLoading: query.isLoading, error: query.error };
}
