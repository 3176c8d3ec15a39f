import type { ComponentProps, CSSProperties } from "react";
import { cn } from "../../../ui/cn";
import "./loading-shell.css";

export interface LoadingShellProps extends ComponentProps<"div"> {
  loading: boolean;
  /** The ring's gradient (from useLoadingBorder); without one the ring uses hue 270. */
  gradient?: string;
}

/**
 * The rounded frame of a prompt window view. While loading, its border gives
 * way to a turning ring in the loading colour. The ring reaches 1 px over the
 * frame's padding edge, so the frame itself must not clip its overflow.
 */
export function LoadingShell({ loading, gradient, className, children, ...props }: LoadingShellProps) {
  const ringStyle = gradient ? ({ "--loading-gradient": gradient } as CSSProperties) : undefined;
  return (
    <div {...props} data-loading={loading ? "true" : "false"} className={cn("loading-shell", className)}>
      {loading && <span aria-hidden className="loading-shell-ring" data-testid="loading-ring" style={ringStyle} />}
      {children}
    </div>
  );
}
