export { DiffToolbar, type DiffToolbarProps } from "./components/diff-toolbar";
export { DiffView, type DiffViewProps } from "./components/diff-view";
export type { DiffAlgorithm, DiffMode, DiffPart } from "./diff-parts";
