// Screenshots of the main window in both schemes and both languages, taken
// from a production build in Debian's Chromium with the faked native side:
//   npm run --silent build -- --outDir /tmp/main-dist --emptyOutDir
//   npx jiti src/pages/main/capture-screenshots.ts /tmp/main-dist ../docs/screenshots
import { resolve } from "node:path";
import { startBrowserApp } from "../../../tests/browser/harness";

const [distDir, outDir] = process.argv.slice(2);
if (!distDir || !outDir) throw new Error("usage: capture-screenshots.ts <built pages> <output folder>");

const app = await startBrowserApp(resolve(distDir));
try {
  app.native.answer("plugin:app|version", "2.0.0");
  app.native.stores.setNative("update-state.json", "AVAILABLE_UPDATE", {
    version: "2.1.0",
    body: null,
    date: null,
    channel: "stable",
  });
  app.native.stores.setNative("language.json", "initialized", true);
  for (const language of ["en", "de"]) {
    for (const theme of ["light", "dark"]) {
      app.native.stores.setNative("language.json", "language", language);
      app.native.stores.setNative("theme.json", "theme", theme);
      const { page, problems } = await app.open("/");
      await page.setViewportSize({ width: 1000, height: 680 });
      await page.waitForFunction((t) => document.documentElement.dataset.theme === t, theme);
      await page.getByRole("button", { name: /v2\.1\.0/ }).waitFor();
      await page.waitForTimeout(300);
      const file = resolve(outDir, `main-${theme}-${language}.png`);
      await page.screenshot({ path: file });
      if (problems.errors.length) console.error(file, problems.errors);
      console.log("wrote", file);
      await page.close();
    }
  }
} finally {
  await app.close();
}
