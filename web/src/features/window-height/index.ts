export * from "./api/window-height";
export { useWindowHeight } from "./hooks/use-window-height";
