import { useCallback, useEffect, useRef, useState, type PointerEvent as ReactPointerEvent, type ReactNode } from "react";
import {
  composeChosenText,
  composeFinalText,
  toggleRejection,
  type DiffAlgorithm,
  type DiffMode,
  type DiffPart,
  type RejectionSet,
} from "../diff-parts";
import { useDiffParts } from "../hooks/use-diff-parts";
import { DiffPartRun } from "./diff-part-run";
import { DiffToolbar } from "./diff-toolbar";

export interface DiffViewProps {
  oldText: string;
  newText: string;
  mode: DiffMode;
  algorithm: DiffAlgorithm;
  onModeChange: (mode: DiffMode) => void;
  onAlgorithmChange: (algorithm: DiffAlgorithm) => void;
  /** Receives a getter of the current final text; the host calls the latest one on accept. */
  onFinalTextReady?: (getFinalText: () => string) => void;
  hideControls?: boolean;
  onRejectionsChange?: (hasRejections: boolean, clear: () => void) => void;
}

const EMPTY: RejectionSet = new Set();
const BLOCK = "whitespace-pre-wrap break-words [overflow-wrap:anywhere]";

/**
 * The difference between the text a prompt ran on and its result, with
 * per-part reject toggles. The rejection set lives as long as the component;
 * the host mounts a fresh one per result.
 */
export function DiffView({
  oldText,
  newText,
  mode,
  algorithm,
  onModeChange,
  onAlgorithmChange,
  onFinalTextReady,
  hideControls = false,
  onRejectionsChange,
}: DiffViewProps) {
  const [rejected, setRejected] = useState<RejectionSet>(EMPTY);

  // A new algorithm from the host empties the set during this render, before
  // the new parts show, so no id of the old parts lands on the new ones.
  const [shownAlgorithm, setShownAlgorithm] = useState(algorithm);
  let current = rejected;
  if (shownAlgorithm !== algorithm) {
    setShownAlgorithm(algorithm);
    setRejected(EMPTY);
    current = EMPTY;
  }

  const { parts } = useDiffParts(oldText, newText, algorithm);
  const hasRejections = current.size > 0;

  const clear = useCallback(() => setRejected(EMPTY), []);
  const toggle = useCallback((part: DiffPart) => setRejected((set) => toggleRejection(set, part)), []);
  const changeAlgorithm = useCallback(
    (next: DiffAlgorithm) => {
      if (next !== algorithm) setRejected(EMPTY);
      onAlgorithmChange(next);
    },
    [algorithm, onAlgorithmChange],
  );

  // Hosts often pass fresh closures each render; only our own inputs decide
  // when they hear from us.
  const finalTextReady = useRef(onFinalTextReady);
  const rejectionsChange = useRef(onRejectionsChange);
  useEffect(() => {
    finalTextReady.current = onFinalTextReady;
    rejectionsChange.current = onRejectionsChange;
  });
  useEffect(() => {
    finalTextReady.current?.(() => composeFinalText(parts, newText, current));
  }, [parts, newText, current]);
  useEffect(() => {
    rejectionsChange.current?.(hasRejections, clear);
  }, [hasRejections, clear]);

  const runs = parts.map((part) => (
    <DiffPartRun key={part.id} part={part} rejected={current.has(part.id)} onToggle={toggle} />
  ));

  return (
    <div className="flex flex-col gap-2">
      {!hideControls && (
        <DiffToolbar
          mode={mode}
          onModeChange={onModeChange}
          algorithm={algorithm}
          onAlgorithmChange={changeAlgorithm}
          hasRejections={hasRejections}
          onClearRejections={clear}
        />
      )}
      {mode === "side-by-side" ? (
        <SplitPanels left={runs} right={composeChosenText(parts, current)} />
      ) : (
        <div data-testid="diff-inline" className={BLOCK}>
          {runs}
        </div>
      )}
    </div>
  );
}

const MIN_PANEL_PERCENT = 25;

function SplitPanels({ left, right }: { left: ReactNode; right: string }) {
  const box = useRef<HTMLDivElement>(null);
  const leftPanel = useRef<HTMLDivElement>(null);
  const rightPanel = useRef<HTMLDivElement>(null);
  const [leftPercent, setLeftPercent] = useState(50);
  const dragging = useRef(false);
  // Set while we copy a scroll position, so the copy's own scroll event is
  // not copied back; cleared at the next frame.
  const copying = useRef(false);

  const syncScroll = (from: HTMLDivElement | null, to: HTMLDivElement | null) => {
    if (!from || !to || copying.current) return;
    copying.current = true;
    to.scrollTop = from.scrollTop;
    requestAnimationFrame(() => {
      copying.current = false;
    });
  };

  const onPointerDown = (event: ReactPointerEvent<HTMLDivElement>) => {
    dragging.current = true;
    event.currentTarget.setPointerCapture?.(event.pointerId);
  };
  const onPointerMove = (event: ReactPointerEvent<HTMLDivElement>) => {
    const rect = box.current?.getBoundingClientRect();
    if (!dragging.current || !rect || rect.width === 0) return;
    const percent = ((event.clientX - rect.left) / rect.width) * 100;
    setLeftPercent(Math.min(100 - MIN_PANEL_PERCENT, Math.max(MIN_PANEL_PERCENT, percent)));
  };
  const onPointerUp = (event: ReactPointerEvent<HTMLDivElement>) => {
    dragging.current = false;
    event.currentTarget.releasePointerCapture?.(event.pointerId);
  };

  return (
    <div ref={box} data-testid="diff-split" className="flex min-h-[100px] overflow-hidden rounded-md border border-border">
      <div
        ref={leftPanel}
        data-testid="diff-split-left"
        style={{ width: `${leftPercent}%` }}
        className={`overflow-auto p-2 ${BLOCK}`}
        onScroll={() => syncScroll(leftPanel.current, rightPanel.current)}
      >
        {left}
      </div>
      <div
        role="separator"
        aria-orientation="vertical"
        aria-valuenow={Math.round(leftPercent)}
        className="w-1.5 shrink-0 cursor-col-resize bg-border hover:bg-accent"
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={onPointerUp}
      />
      <div
        ref={rightPanel}
        data-testid="diff-split-right"
        className={`min-w-0 flex-1 overflow-auto p-2 ${BLOCK}`}
        onScroll={() => syncScroll(rightPanel.current, leftPanel.current)}
      >
        {right}
      </div>
    </div>
  );
}
