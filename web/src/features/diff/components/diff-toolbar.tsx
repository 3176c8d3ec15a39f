import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Button, cn } from "../../../ui";
import type { DiffAlgorithm, DiffMode } from "../diff-parts";
import { InlineIcon, SplitIcon, UndoIcon } from "./icons";

export interface DiffToolbarProps {
  mode: DiffMode;
  onModeChange: (mode: DiffMode) => void;
  algorithm: DiffAlgorithm;
  onAlgorithmChange: (algorithm: DiffAlgorithm) => void;
  hasRejections: boolean;
  onClearRejections: () => void;
}

interface Choice<T extends string> {
  value: T;
  label: string;
  icon?: ReactNode;
}

function TwoWaySwitch<T extends string>({
  value,
  choices,
  onChange,
}: {
  value: T;
  choices: readonly [Choice<T>, Choice<T>];
  onChange: (value: T) => void;
}) {
  return (
    <div role="group" className="inline-flex rounded-md border border-border p-0.5">
      {choices.map((choice) => (
        <button
          key={choice.value}
          type="button"
          aria-pressed={value === choice.value}
          onClick={() => onChange(choice.value)}
          className={cn(
            "inline-flex items-center gap-1 rounded px-2 py-0.5 text-xs",
            value === choice.value ? "bg-accent text-accent-foreground" : "text-muted-foreground hover:bg-accent/50",
          )}
        >
          {choice.icon}
          {choice.label}
        </button>
      ))}
    </div>
  );
}

/** Layout and algorithm switches, and "clear edits" while anything is rejected. */
export function DiffToolbar({
  mode,
  onModeChange,
  algorithm,
  onAlgorithmChange,
  hasRejections,
  onClearRejections,
}: DiffToolbarProps) {
  const { t } = useTranslation();
  // Any mode other than side-by-side shows inline, so the switch says so too.
  const shownMode: DiffMode = mode === "side-by-side" ? "side-by-side" : "inline";
  return (
    <div className="flex flex-wrap items-center gap-2">
      <TwoWaySwitch
        value={shownMode}
        onChange={onModeChange}
        choices={[
          { value: "inline", label: t("diff.inline"), icon: <InlineIcon /> },
          { value: "side-by-side", label: t("diff.split"), icon: <SplitIcon /> },
        ]}
      />
      <TwoWaySwitch
        value={algorithm}
        onChange={onAlgorithmChange}
        choices={[
          { value: "char", label: t("diff.char") },
          { value: "word", label: t("diff.word") },
        ]}
      />
      {hasRejections && (
        <Button variant="ghost" size="sm" onClick={onClearRejections}>
          <UndoIcon />
          {t("diff.clearEdits")}
        </Button>
      )}
    </div>
  );
}
