import type { ReactNode } from "react";

/** One key cap inside a tooltip or hint. */
export function Kbd({ children }: { children: ReactNode }) {
  return (
    <kbd className="inline-flex h-[18px] min-w-[18px] items-center justify-center rounded border border-current/25 px-1 font-sans text-[10px] leading-none font-medium opacity-80">
      {children}
    </kbd>
  );
}

/** A tooltip line: the keys, then what they do. */
export function ShortcutLine({ keys, label }: { keys: string[]; label: string }) {
  return (
    <span className="flex items-center gap-1.5">
      <span className="flex items-center gap-0.5">
        {keys.map((key) => (
          <Kbd key={key}>{key}</Kbd>
        ))}
      </span>
      <span>{label}</span>
    </span>
  );
}

/** The command key as shown on this platform. */
export const COMMAND_KEY = "Ctrl";
