import { useEffect, useState } from "react";
import { getVersion } from "../../bridge";

// Placeholder frame until the main window's sections are built: it shows the
// application's version, read through the bridge.
export function App() {
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    getVersion()
      .then(setVersion)
      .catch((error: unknown) => console.error("Failed to read the version:", error));
  }, []);
  return (
    <main style={{ display: "grid", placeItems: "center", minHeight: "100vh" }}>
      <div style={{ textAlign: "center" }}>
        <h1 style={{ margin: 0 }}>Brevano</h1>
        <p data-testid="version">{version ? `v${version}` : "\u00a0"}</p>
      </div>
    </main>
  );
}
