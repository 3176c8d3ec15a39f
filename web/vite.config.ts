/// <reference types="vitest/config" />
import { readdirSync, readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import { defineConfig, type Plugin } from "vite";

const page = (file: string) => fileURLToPath(new URL(file, import.meta.url));

// The sounds live beside the pages, not inside them: they are fetched by URL
// ("/sounds/<name>.mp3"), so they keep their names instead of going through
// the hashed asset pipeline.
function sounds(): Plugin {
  const folder = fileURLToPath(new URL("../sounds/", import.meta.url));
  const files = () => readdirSync(folder).filter((name) => name.endsWith(".mp3"));
  return {
    name: "brevano-sounds",
    configureServer(server) {
      server.middlewares.use("/sounds", (req, res, next) => {
        const name = decodeURIComponent((req.url ?? "").split("?")[0].replace(/^\//, ""));
        if (!files().includes(name)) return next();
        res.setHeader("Content-Type", "audio/mpeg");
        res.end(readFileSync(folder + name));
      });
    },
    generateBundle() {
      for (const name of files()) {
        this.emitFile({ type: "asset", fileName: `sounds/${name}`, source: readFileSync(folder + name) });
      }
    },
  };
}

export default defineConfig({
  base: "/",
  plugins: [react(), tailwindcss(), sounds()],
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
