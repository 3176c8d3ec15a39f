export function App() {
  return (
    <main style={{ display: "grid", placeItems: "center", minHeight: "100vh" }}>
      <div style={{ textAlign: "center" }}>
        <h1 style={{ margin: 0 }}>Brevano</h1>
        <p>Loading…</p>
      </div>
    </main>
  );
}
