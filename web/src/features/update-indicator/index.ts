export { showMainWindow } from "./api/show-main-window";
export { UpdateIndicator } from "./components/update-indicator";
