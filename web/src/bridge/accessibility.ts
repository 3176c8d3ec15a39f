import { invoke } from "./ipc";

export function checkAccessibilityPermission(): Promise<boolean> {
  return invoke("plugin:macos-permissions|check_accessibility_permission");
}

export function requestAccessibilityPermission(): Promise<void> {
  return invoke("plugin:macos-permissions|request_accessibility_permission");
}
