import { useCallback, useEffect, useState, type CSSProperties, type KeyboardEvent } from "react";
import { invoke, listen } from "../../bridge";

// This window is tiny and must come up instantly, so it carries no stores,
// no translation table and no query cache: its texts are fixed English.
const CANCEL_LABEL = "Cancel request";

type IndicatorDisplay = "processing" | "cancel" | "error";

interface DisplayLook {
  background: string;
  border: string;
  scale: number;
  icon: "spinner" | "cross";
  text: string;
}

const LOOKS: Record<IndicatorDisplay, DisplayLook> = {
  processing: {
    background: "rgba(40, 40, 40, 0.78)",
    border: "0.5px solid rgba(255, 255, 255, 0.12)",
    scale: 1,
    icon: "spinner",
    text: "Processing",
  },
  cancel: {
    background: "rgba(215, 61, 76, 0.84)",
    border: "0.5px solid rgba(255, 255, 255, 0.3)",
    scale: 1.02,
    icon: "cross",
    text: "Cancel",
  },
  error: {
    background: "rgba(255, 59, 48, 0.85)",
    border: "0.5px solid rgba(255, 255, 255, 0.12)",
    scale: 1,
    icon: "cross",
    text: "Error",
  },
};

function displayOf(error: boolean, hovered: boolean): IndicatorDisplay {
  if (error) return "error";
  return hovered ? "cancel" : "processing";
}

function Spinner() {
  return <span className="mi-spinner" data-icon="spinner" aria-hidden="true" />;
}

function Cross() {
  return (
    <svg className="mi-icon" data-icon="cross" width="14" height="14" viewBox="0 0 14 14" aria-hidden="true">
      <path d="M3 3 L11 11 M11 3 L3 11" stroke="currentColor" strokeWidth="2" strokeLinecap="round" fill="none" />
    </svg>
  );
}

/** Subscribes to one native event for the component's lifetime. */
function useNativeEvent(event: string, handler: () => void): void {
  useEffect(() => {
    // listen() is async: cleanup may run before it settles, so it waits for it.
    const subscription = listen(event, handler);
    subscription.catch((e) => console.error(`Failed to listen to ${event}:`, e));
    return () => {
      subscription.then(
        (unlisten) => {
          try {
            unlisten();
          } catch (e) {
            console.error(`Failed to stop listening to ${event}:`, e);
          }
        },
        () => {}, // already reported above
      );
    };
  }, [event, handler]);
}

export function MinimalIndicator() {
  const [error, setError] = useState(false);
  const [hovered, setHovered] = useState(false);

  const onError = useCallback(() => {
    setError(true);
    setHovered(false);
  }, []);
  // Native sends this on every show, so each run starts out as Processing.
  const onReset = useCallback(() => {
    setError(false);
    setHovered(false);
  }, []);
  useNativeEvent("minimal-error", onError);
  useNativeEvent("minimal-reset", onReset);

  const cancel = () => {
    // Back to Processing at once; native hides the window and stops the run.
    setError(false);
    setHovered(false);
    invoke("cancel_minimal_mode").catch((e) => console.error("Failed to cancel minimal mode:", e));
  };

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key !== "Enter" && event.key !== " ") return;
    event.preventDefault();
    cancel();
  };

  const display = displayOf(error, hovered);
  const look = LOOKS[display];
  const style: CSSProperties = {
    background: look.background,
    border: look.border,
    transform: `scale(${look.scale})`,
  };

  return (
    <div
      className="mi-pill"
      role="button"
      tabIndex={0}
      aria-label={CANCEL_LABEL}
      title={CANCEL_LABEL}
      data-state={display}
      style={style}
      onMouseEnter={() => setHovered(true)}
      onMouseLeave={() => setHovered(false)}
      onClick={cancel}
      onKeyDown={onKeyDown}
    >
      {look.icon === "spinner" ? <Spinner /> : <Cross />}
      <span>{look.text}</span>
    </div>
  );
}
