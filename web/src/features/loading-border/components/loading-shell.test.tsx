import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, expect, it } from "vitest";
import { LoadingShell } from "./loading-shell";

afterEach(cleanup);

it.each([
  { loading: false, gradient: "conic-gradient(red, blue)", ring: null },
  { loading: true, gradient: "conic-gradient(red, blue)", ring: "conic-gradient(red, blue)" },
  { loading: true, gradient: undefined, ring: "" },
])("loading $loading with gradient $gradient shows ring $ring", ({ loading, gradient, ring }) => {
  render(
    <LoadingShell loading={loading} gradient={gradient} className="bg-card" data-view="input">
      <p>content</p>
    </LoadingShell>,
  );
  const shell = screen.getByText("content").parentElement!;
  expect(shell.dataset).toMatchObject({ loading: String(loading), view: "input" });
  expect(shell.className).toBe("loading-shell bg-card");
  const found = screen.queryByTestId("loading-ring");
  // An empty value leaves the stylesheet's hue-270 fallback in charge.
  expect(found && found.style.getPropertyValue("--loading-gradient")).toBe(ring);
});
