/// <reference types="vitest/config" />
import { fileURLToPath } from "node:url";
import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vite";

const page = (file: string) => fileURLToPath(new URL(file, import.meta.url));

export default defineConfig({
  base: "/",
  plugins: [react(), tailwindcss()],
  build: {
    // WebKitGTK 2.50 runs modern JS as is; no down-levelling needed.
    target: "es2022",
    sourcemap: false,
    // The native side pins every inline script by hash in the CSP, so Vite
    // must not add its own inline preload helper.
    modulePreload: { polyfill: false },
    rolldownOptions: {
      input: {
        index: page("./index.html"),
        prompt: page("./prompt.html"),
        "minimal-indicator": page("./minimal-indicator.html"),
      },
      output: {
        entryFileNames: "assets/[name]-[hash].js",
        chunkFileNames: "assets/[name]-[hash].js",
        assetFileNames: "assets/[name]-[hash][extname]",
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    // Daily run counts group by the local date: one fixed zone, with DST.
    env: { TZ: "Europe/Berlin" },
    setupFiles: ["src/test/setup.ts"],
  },
});
