import type { ProviderId } from "../../prompts/api/prompt-record";
import { cn } from "../../../ui";

// Small marks drawn in the text colour, so they follow the theme and need no network.
const MARKS: Record<ProviderId, { alt: string; body: React.ReactNode }> = {
  openai: {
    alt: "OpenAI Logo",
    body: (
      <g fill="none" stroke="currentColor" strokeWidth="1.6">
        {[0, 60, 120, 180, 240, 300].map((angle) => (
          <rect key={angle} x="9" y="2.5" width="6" height="11.5" rx="3" transform={`rotate(${angle} 12 12)`} />
        ))}
      </g>
    ),
  },
  openrouter: {
    alt: "OpenRouter Logo",
    body: (
      <g fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" strokeLinejoin="round">
        <path d="M3 12h4c3 0 4-5 7-5h5.5" />
        <path d="M7 12c3 0 4 5 7 5h5.5" />
        <path d="M17 4.5 19.5 7 17 9.5" />
        <path d="M17 14.5 19.5 17 17 19.5" />
      </g>
    ),
  },
};

export function ProviderLogo({ provider, className }: { provider: string; className?: string }) {
  const mark = MARKS[provider as ProviderId];
  if (!mark) return null;
  return (
    <svg viewBox="0 0 24 24" role="img" aria-label={mark.alt} className={cn("size-4 shrink-0", className)}>
      {mark.body}
    </svg>
  );
}
