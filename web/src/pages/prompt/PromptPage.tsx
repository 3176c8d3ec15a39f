export function PromptPage() {
  return <main aria-label="Brevano Prompt" />;
}
