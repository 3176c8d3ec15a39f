// The prompt window's input view, the follow-up bar under a result, and the
// chips and searches they share. Presentational: the page owns the state.
export { FollowUpBar, type FollowUpBarProps } from "./components/follow-up-bar";
export { InputView, type InputViewProps } from "./components/input-view";
export { cyclePromptSelection } from "./prompt-cycle";
export type { ChipBarProps } from "./types";
