export function MinimalIndicator() {
  return <div role="status" aria-label="Minimal Indicator" />;
}
