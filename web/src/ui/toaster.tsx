import type { CSSProperties } from "react";
import { Toaster as Sonner, toast, type ToasterProps } from "sonner";

// toast.success / info / warning / error, and toast.promise for a pending
// operation whose text turns into its success or error text.
export { toast };

/** The page's toast area; its colours follow the popover and border tokens and the system's scheme. */
export function Toaster(props: ToasterProps) {
  return (
    <Sonner
      theme="system"
      style={
        {
          "--normal-bg": "var(--popover)",
          "--normal-text": "var(--popover-foreground)",
          "--normal-border": "var(--border)",
        } as CSSProperties
      }
      {...props}
    />
  );
}
