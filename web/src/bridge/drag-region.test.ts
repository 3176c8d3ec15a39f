import { afterEach, beforeEach, expect, it } from "vitest";
import { installFakeBridge, type FakeBridge } from "../test/fake-bridge";
import { installDragRegions } from "./index";

let bridge: FakeBridge;
let remove: () => void;
beforeEach(() => {
  bridge = installFakeBridge();
  document.body.innerHTML = `
    <header data-drag-region><span id="title">Brevano</span><button id="close"><i id="icon"></i></button></header>
    <main id="content"></main>`;
  remove = installDragRegions();
});
afterEach(() => {
  remove();
  bridge.uninstall();
});

it.each([
  ["a plain press on the region drags", "title", { button: 0, detail: 1 }, ["plugin:window|start_dragging"]],
  ["a double press maximizes", "title", { button: 0, detail: 2 }, ["plugin:window|internal_toggle_maximize"]],
  ["the right button does nothing", "title", { button: 2, detail: 1 }, []],
  ["a press inside a button does nothing", "icon", { button: 0, detail: 1 }, []],
  ["a press outside the region does nothing", "content", { button: 0, detail: 1 }, []],
])("%s", (_, targetId, init, expected) => {
  document.getElementById(targetId)!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, ...init }));
  expect(bridge.calls.map((c) => c.cmd)).toEqual(expected);
});
