import { queryOptions, useQuery } from "@tanstack/react-query";
import { getVersion } from "../../../bridge";
import { queryKeys } from "../../../data/query-keys";

// The running version cannot change while the page lives: read once, kept.
export const appVersionQuery = () =>
  queryOptions({ queryKey: queryKeys.appVersion(), queryFn: getVersion, staleTime: Infinity, gcTime: Infinity });

/** The application's version; undefined until it has been read. */
export function useAppVersion(): string | undefined {
  return useQuery(appVersionQuery()).data;
}
