import { cn } from "../../../ui";
import type { DiffPart } from "../diff-parts";
import { CheckIcon, CrossIcon, UndoIcon } from "./icons";

// Fixed English tooltips of the toggle, by part kind and state.
function toggleLook(part: DiffPart, rejected: boolean) {
  if (rejected) return { icon: <CheckIcon size={10} />, tip: part.added ? "Include this addition" : "Remove original text" };
  return part.added
    ? { icon: <CrossIcon size={10} />, tip: "Reject addition" }
    : { icon: <UndoIcon size={10} />, tip: "Keep original text" };
}

export function DiffPartRun({
  part,
  rejected,
  onToggle,
}: {
  part: DiffPart;
  rejected: boolean;
  onToggle: (part: DiffPart) => void;
}) {
  if (!part.added && !part.removed) return <span data-part-id={part.id}>{part.value}</span>;

  const colour = rejected
    ? cn("line-through opacity-40", part.added ? "text-green-500" : "text-red-500")
    : part.added
      ? "bg-green-100 text-green-800"
      : "bg-red-100 text-red-800";

  if (part.value === "") return <span data-part-id={part.id} className={colour} />;

  // The toggle hangs above the last character (a whole code point, so an
  // emoji is not split; a trailing line break carries it too).
  const chars = Array.from(part.value);
  const last = chars.pop() ?? "";
  const { icon, tip } = toggleLook(part, rejected);
  return (
    <span data-part-id={part.id} data-rejected={rejected || undefined} className={cn("group rounded-sm", colour)}>
      {chars.join("")}
      <span className="relative">
        {last}
        <button
          type="button"
          title={tip}
          aria-label={tip}
          onClick={(event) => {
            event.stopPropagation();
            onToggle(part);
          }}
          className={cn(
            "absolute right-0 bottom-full z-10 inline-flex size-4 translate-x-1/2 items-center justify-center rounded-full",
            "border border-border bg-background text-foreground no-underline opacity-0 shadow-sm",
            "group-hover:opacity-100 focus-visible:opacity-100",
          )}
        >
          {icon}
        </button>
      </span>
    </span>
  );
}
