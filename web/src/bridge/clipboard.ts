import { invoke } from "./ipc";

export function writeText(text: string): Promise<void> {
  return invoke("plugin:clipboard-manager|write_text", { text });
}

export function readText(): Promise<string> {
  return invoke("plugin:clipboard-manager|read_text");
}
