import type { ReactElement, ReactNode } from "react";
import { Tooltip, TooltipContent, TooltipTrigger } from "../../../ui";

/** A keyboard key as the tooltips show it. */
export function Kbd({ children }: { children: ReactNode }) {
  return (
    <kbd className="rounded border border-primary-foreground/30 px-1 font-sans text-[10px] leading-4">{children}</kbd>
  );
}

/** A tooltip naming the key of an action: its keys, then what they do. */
export function KeyTooltip({ keys, label, children }: { keys: readonly string[]; label: string; children: ReactElement }) {
  return (
    <Tooltip>
      <TooltipTrigger asChild>{children}</TooltipTrigger>
      <TooltipContent className="flex items-center gap-1">
        {keys.map((key) => (
          <Kbd key={key}>{key}</Kbd>
        ))}
        <span className="ml-1">{label}</span>
      </TooltipContent>
    </Tooltip>
  );
}
