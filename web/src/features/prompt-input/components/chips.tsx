import { ChevronDown, ChevronLeft, ChevronRight, Cloud, KeyRound } from "lucide-react";
import type { ComponentProps, ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { cn, Tooltip, TooltipContent, TooltipTrigger } from "../../../ui";
import type { ModelEntry } from "../../models/api/model-lists";
import { cyclePromptSelection } from "../prompt-cycle";
import type { ChipBarProps } from "../types";
import { COMMAND_KEY, ShortcutLine } from "./kbd";
import { ProviderLogo } from "./provider-logo";

const CHIP =
  "inline-flex h-7 max-w-[220px] min-w-0 items-center gap-1.5 rounded-md border border-border bg-muted/60 px-2 text-xs " +
  "text-foreground transition-colors hover:bg-accent outline-none focus-visible:ring-2 focus-visible:ring-ring/50 " +
  "dark:bg-white/[0.04] dark:hover:bg-white/[0.08]";

function ChipButton({ className, ...props }: ComponentProps<"button">) {
  return <button type="button" className={cn(CHIP, className)} {...props} />;
}

const ARROW =
  "inline-flex h-full w-6 shrink-0 items-center justify-center text-muted-foreground transition-colors " +
  "hover:bg-accent hover:text-foreground outline-none focus-visible:bg-accent";

export function PromptChip({
  prompts,
  selectedPromptId,
  onSelectPrompt,
  onOpenSearch,
}: Pick<ChipBarProps, "prompts" | "selectedPromptId" | "onSelectPrompt"> & { onOpenSearch(): void }) {
  const { t } = useTranslation();
  const selected = prompts.find((p) => p.id === selectedPromptId) ?? null;
  const step = (by: -1 | 1) => onSelectPrompt(cyclePromptSelection(prompts, selectedPromptId, by));
  return (
    <div
      data-chip="prompt"
      className="inline-flex h-7 max-w-[260px] min-w-0 items-stretch overflow-hidden rounded-md border border-border bg-muted/60 text-xs dark:bg-white/[0.04]"
    >
      <button type="button" aria-label={`← ${t("promptSelector.toCycle")}`} className={ARROW} onClick={() => step(-1)}>
        <ChevronLeft className="size-3.5" />
      </button>
      <Tooltip>
        <TooltipTrigger asChild>
          <button
            type="button"
            data-part="prompt-name"
            onClick={onOpenSearch}
            className="min-w-0 truncate px-1.5 text-foreground outline-none hover:bg-accent focus-visible:bg-accent"
          >
            {selected ? selected.name : <em className="text-muted-foreground">{t("promptSelector.noPrompt")}</em>}
          </button>
        </TooltipTrigger>
        <TooltipContent side="top" className="flex flex-col gap-1">
          <ShortcutLine keys={[COMMAND_KEY, "⇧", "P"]} label={t("promptInput.shortcut.openPromptSelector")} />
          <ShortcutLine keys={["⇧", "⇥"]} label={t("promptInput.shortcut.cyclePrompt")} />
        </TooltipContent>
      </Tooltip>
      <button type="button" aria-label={`→ ${t("promptSelector.toCycle")}`} className={ARROW} onClick={() => step(1)}>
        <ChevronRight className="size-3.5" />
      </button>
    </div>
  );
}

export function ModelChip({ model, onOpenSearch }: { model: ModelEntry | null; onOpenSearch(): void }) {
  return (
    <ChipButton data-chip="model" title={model?.name} onClick={onOpenSearch}>
      {model && <ProviderLogo provider={model.provider} className="size-3.5" />}
      <span className="truncate">{model?.label ?? ""}</span>
      <ChevronDown className="size-3 shrink-0 text-muted-foreground" />
    </ChipButton>
  );
}

export function RoutingChip({ hosted, onToggle }: { hosted: boolean; onToggle(): void }) {
  const { t } = useTranslation();
  const Icon = hosted ? Cloud : KeyRound;
  return (
    <ChipButton data-chip="routing" title={t("promptInput.routing.switch")} onClick={onToggle}>
      <Icon className="size-3.5 shrink-0 text-muted-foreground" />
      <span>{t(hosted ? "promptInput.routing.hosted" : "promptInput.routing.byok")}</span>
    </ChipButton>
  );
}

/**
 * The bottom row shared by the input view and the follow-up bar: prompt chip,
 * model chip (own-key route only), routing chip, then whatever the view adds
 * at the right.
 */
export function ChipRow({
  bar,
  onOpenPromptSearch,
  onOpenModelSearch,
  onToggleRoute,
  children,
}: {
  bar: ChipBarProps;
  onOpenPromptSearch(): void;
  onOpenModelSearch(): void;
  onToggleRoute(): void;
  children?: ReactNode;
}) {
  return (
    <div className="flex min-w-0 items-center gap-1.5">
      <PromptChip
        prompts={bar.prompts}
        selectedPromptId={bar.selectedPromptId}
        onSelectPrompt={bar.onSelectPrompt}
        onOpenSearch={onOpenPromptSearch}
      />
      {!bar.hostedRoute && <ModelChip model={bar.currentModel} onOpenSearch={onOpenModelSearch} />}
      <RoutingChip hosted={bar.hostedRoute} onToggle={onToggleRoute} />
      <div className="ml-auto flex shrink-0 items-center gap-1.5">{children}</div>
    </div>
  );
}
