// The colours of the ring shown around the prompt window while a run is under
// way. The gradient turns with the registered `--border-angle` property, which
// the ring's stylesheet animates.
import { DEFAULT_LOADING_COLOR, type LoadingColorConfig } from "../../loading-color/api/loading-color-store";

const ANGLE = "from var(--border-angle)";

function singleHue(hue: number): string {
  return (
    `conic-gradient(${ANGLE}, transparent 0deg, ` +
    `oklch(0.7 0.25 ${hue} / 0.15) 20deg, ` +
    `oklch(0.78 0.3 ${hue}) 70deg, ` +
    `oklch(0.7 0.25 ${hue} / 0.15) 120deg, ` +
    `transparent 140deg)`
  );
}

const RAINBOW =
  `conic-gradient(${ANGLE}, transparent 0deg, ` +
  `oklch(0.7 0.25 0 / 0.15) 20deg, ` +
  `oklch(0.75 0.3 60 / 0.9) 40deg, ` +
  `oklch(0.78 0.3 120) 60deg, ` +
  `oklch(0.78 0.3 180) 80deg, ` +
  `oklch(0.75 0.3 240 / 0.9) 100deg, ` +
  `oklch(0.7 0.25 300 / 0.15) 120deg, ` +
  `transparent 140deg)`;

/** A whole hue from 0 to 359, for the random mode. */
export function drawHue(random: () => number = Math.random): number {
  return Math.min(359, Math.floor(random() * 360));
}

/**
 * The ring's gradient for a loading-colour config. `randomHue` is the hue
 * drawn for the random mode; a missing config counts as the default.
 */
export function loadingGradient(config: LoadingColorConfig | null | undefined, randomHue: number): string {
  const { mode, hue } = config ?? DEFAULT_LOADING_COLOR;
  if (mode === "rainbow") return RAINBOW;
  if (mode === "random") return singleHue(randomHue);
  return singleHue(Number.isFinite(hue) ? hue : DEFAULT_LOADING_COLOR.hue);
}
