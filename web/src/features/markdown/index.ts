export { MarkdownView, type MarkdownViewProps } from "./components/markdown-view";
