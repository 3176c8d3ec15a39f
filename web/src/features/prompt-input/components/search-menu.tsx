import { Command, defaultFilter } from "cmdk";
import { Check, Search } from "lucide-react";
import { useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { cn } from "../../../ui";

/**
 * Fuzzy match of a search against an item's words (never its technical
 * value, so ids and prefixes do not match by accident).
 */
export function matchesSearch(search: string, words: readonly string[]): boolean {
  return search.trim() === "" || defaultFilter(words.join(" "), search) > 0;
}

/** Keys inside a search stay there; Esc closes it. */
function keepKeys(event: KeyboardEvent, onClose: () => void) {
  event.stopPropagation();
  if (event.key === "Escape") {
    event.preventDefault();
    onClose();
  }
}

const PANEL = "flex max-h-[280px] min-h-0 flex-col";

export interface SearchMenuProps {
  label: string;
  placeholder: string;
  emptyText: string;
  /** Every item value, in display order. */
  values: readonly string[];
  /** The value to highlight first (the current choice), when it is among `values`. */
  current: string | null;
  onClose(): void;
  /** Shown in place of the empty text while entries are still arriving. */
  loading?: boolean;
  /**
   * The items, given the matcher of the current search. The menu filters
   * here rather than in the command menu, which would also reorder items and
   * groups by score; the list order is meaningful (no prompt first, OpenAI
   * before OpenRouter).
   */
  children(matches: (words: readonly string[]) => boolean): ReactNode;
}

export function SearchMenu({ label, placeholder, emptyText, values, current, onClose, loading, children }: SearchMenuProps) {
  const [search, setSearch] = useState("");
  const [highlighted, setHighlighted] = useState(current ?? "");
  // Entries may arrive after the menu opened: keep the highlight on an item
  // that exists, preferring the current choice.
  let value = highlighted;
  if (!values.includes(value)) value = current !== null && values.includes(current) ? current : (values[0] ?? "");
  return (
    <Command
      label={label}
      shouldFilter={false}
      value={value}
      onValueChange={setHighlighted}
      loop
      onKeyDown={(event) => keepKeys(event, onClose)}
      className={PANEL}
    >
      <div className="flex shrink-0 items-center gap-2 border-b border-border px-3.5">
        <Search className="size-4 shrink-0 text-muted-foreground" />
        <Command.Input
          autoFocus
          value={search}
          onValueChange={setSearch}
          placeholder={placeholder}
          className="h-11 min-w-0 flex-1 bg-transparent text-sm text-foreground outline-none placeholder:text-muted-foreground"
        />
      </div>
      <Command.List className="min-h-0 flex-1 overflow-y-auto overscroll-contain p-1.5 [&_[cmdk-list-sizer]]:flex [&_[cmdk-list-sizer]]:flex-col">
        {loading ? null : <Command.Empty className="px-2 py-6 text-center text-sm text-muted-foreground">{emptyText}</Command.Empty>}
        {children((words) => matchesSearch(search, words))}
      </Command.List>
    </Command>
  );
}

/** A menu with nothing to search, only a note; Esc still closes it. */
export function SearchNote({ children, onClose }: { children: ReactNode; onClose(): void }) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => ref.current?.focus(), []);
  return (
    <div
      ref={ref}
      tabIndex={-1}
      onKeyDown={(event) => keepKeys(event, onClose)}
      className={cn(PANEL, "items-center justify-center px-4 py-8 text-center text-sm text-muted-foreground outline-none")}
    >
      {children}
    </div>
  );
}

export function SearchItem({
  value,
  checked,
  onSelect,
  children,
}: {
  value: string;
  checked: boolean;
  onSelect(): void;
  children: ReactNode;
}) {
  return (
    <Command.Item
      value={value}
      onSelect={onSelect}
      data-checked={checked || undefined}
      className="flex h-8 shrink-0 cursor-default items-center gap-2 rounded-md px-2 text-sm text-foreground select-none data-[selected=true]:bg-accent data-[selected=true]:text-accent-foreground"
    >
      {children}
      <Check className={cn("ml-auto size-3.5 shrink-0", !checked && "invisible")} aria-hidden />
    </Command.Item>
  );
}
