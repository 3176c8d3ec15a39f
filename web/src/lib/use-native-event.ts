// Listens to a native event for as long as the component is mounted. The
// handler may change between renders; the newest one is called. `onListening`
// runs once the registration has reached the native side, for work that must
// not start before the page can hear the event (taking a pending opening).
import { useEffect, useRef } from "react";
import { listen } from "../bridge";

export function useNativeEvent<T>(event: string, handler: (payload: T) => void, onListening?: () => void): void {
  const latest = useRef({ handler, onListening });
  latest.current = { handler, onListening };
  useEffect(() => {
    let alive = true;
    let unlisten: (() => void) | null = null;
    void listen<T>(event, (e) => {
      if (alive) latest.current.handler(e.payload);
    }).then((stop) => {
      if (!alive) {
        stop();
        return;
      }
      unlisten = stop;
      latest.current.onListening?.();
    });
    return () => {
      alive = false;
      unlisten?.();
    };
  }, [event]);
}
