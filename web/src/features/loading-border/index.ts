export { drawHue, loadingGradient } from "./api/loading-gradient";
export { LoadingShell, type LoadingShellProps } from "./components/loading-shell";
export { useLoadingBorder } from "./hooks/use-loading-border";
