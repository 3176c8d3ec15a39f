import { useEffect, useMemo, useState } from "react";
import {
  computeDiffParts,
  computeDiffPartsDeferred,
  SYNC_DIFF_LIMIT,
  type DiffAlgorithm,
  type DiffPart,
} from "../diff-parts";

export interface DiffPartsState {
  parts: readonly DiffPart[];
  /** True while a long text's difference is still being computed. */
  pending: boolean;
}

const NO_PARTS: readonly DiffPart[] = [];

/**
 * The parts for the texts, computed again only when a text or the algorithm
 * changes (toggling rejections reuses them). Short texts are computed during
 * render; long ones in timer slices, with no parts until they are done.
 */
export function useDiffParts(oldText: string, newText: string, algorithm: DiffAlgorithm): DiffPartsState {
  const deferred = oldText.length + newText.length > SYNC_DIFF_LIMIT;
  const syncParts = useMemo(
    () => (deferred ? null : computeDiffParts(oldText, newText, algorithm)),
    [deferred, oldText, newText, algorithm],
  );

  const [late, setLate] = useState<{ key: readonly [string, string, DiffAlgorithm]; parts: DiffPart[] } | null>(null);
  useEffect(() => {
    if (!deferred) return;
    return computeDiffPartsDeferred(oldText, newText, algorithm, (parts) =>
      setLate({ key: [oldText, newText, algorithm], parts }),
    );
  }, [deferred, oldText, newText, algorithm]);

  if (syncParts) return { parts: syncParts, pending: false };
  // A result for earlier texts must never be shown for the current ones.
  const current =
    late && late.key[0] === oldText && late.key[1] === newText && late.key[2] === algorithm ? late.parts : null;
  return current ? { parts: current, pending: false } : { parts: NO_PARTS, pending: true };
}
