import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "../test/fake-bridge";
import { emit, listen, once, type BrevanoEvent } from "./index";

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installFakeBridge();
});
afterEach(() => {
  bridge.uninstall();
  vi.restoreAllMocks();
});

describe("listen", () => {
  it("registers with native, dispatches in registration order, and unlistens", async () => {
    const seen: Array<[string, BrevanoEvent<unknown>]> = [];
    const un1 = await listen("download-progress", (e) => void seen.push(["first", e]));
    const un2 = await listen("download-progress", (e) => void seen.push(["second", e]));
    await listen("other", (e) => void seen.push(["other", e]));

    const [l1, l2] = bridge.callsOf("plugin:event|listen").map((c) => c.args);
    expect(l1).toEqual({ event: "download-progress", target: { kind: "Any" }, handler: expect.any(Number) });
    const id1 = l1!.handler as number;
    const id2 = l2!.handler as number;
    expect(id2).not.toBe(id1);

    bridge.emitEvent("download-progress", { done: 3 });
    expect(seen).toEqual([
      ["first", { event: "download-progress", id: id1, payload: { done: 3 } }],
      ["second", { event: "download-progress", id: id2, payload: { done: 3 } }],
    ]);

    un1();
    un1(); // a second call must not reach native again
    expect(bridge.callsOf("plugin:event|unlisten").map((c) => c.args)).toEqual([
      { event: "download-progress", eventId: id1 },
    ]);
    seen.length = 0;
    bridge.emitEvent("download-progress", 4);
    expect(seen.map(([who]) => who)).toEqual(["second"]);
    un2();
  });

  it("leaves no listener behind when native refuses, and rejects with its text", async () => {
    bridge.handle("plugin:event|listen", { error: "listen refused" });
    const handler = vi.fn();
    await expect(listen("refused", handler)).rejects.toBe("listen refused");
    bridge.emitEvent("refused", 1);
    expect(handler).not.toHaveBeenCalled();
  });

  it("ignores a failing unlisten on the native side", async () => {
    bridge.handle("plugin:event|unlisten", { error: "gone" });
    const unlisten = await listen("quiet", () => {});
    expect(() => unlisten()).not.toThrow();
    await new Promise((r) => setTimeout(r, 0)); // an unhandled rejection would fail the run
  });

  it("once runs its handler for the first event only, even one that beats the confirmation", async () => {
    bridge.handle("plugin:event|listen", { delay: 10 });
    const handler = vi.fn();
    const pending = once("ready", handler);
    bridge.emitEvent("ready", "early");
    bridge.emitEvent("ready", "late");
    await pending;
    bridge.emitEvent("ready", "later");
    expect(handler.mock.calls.map(([e]) => e.payload)).toEqual(["early"]);
    expect(bridge.callsOf("plugin:event|unlisten")).toHaveLength(1);
  });
});

describe("event names", () => {
  it.each(["a", "Settings_Changed", "plugin:window/resized-2", "x_y:z/w-1"])("accepts %j", async (name) => {
    await (await listen(name, () => {}))();
    await emit(name, 1);
    expect(bridge.callsOf("plugin:event|emit")[0].args).toEqual({ event: name, payload: 1 });
  });

  it.each(["", "has space", "dot.ted", "semi;colon", "quote\"", "naïve"])("rejects %j before calling native", async (name) => {
    for (const call of [() => listen(name, () => {}), () => once(name, () => {}), () => emit(name)]) {
      await expect(call()).rejects.toMatch(/^invalid event name .*letters, digits/);
    }
    expect(bridge.calls).toEqual([]);
  });
});

describe("native delivery", () => {
  it("never throws into native and keeps dispatching past a failing listener", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const after = vi.fn();
    const un1 = await listen("tick", () => {
      throw new Error("listener bug");
    });
    const un2 = await listen("tick", after);

    for (const text of ["not json", "null", '{"kind":"mystery"}', '{"kind":"channel","id":99999,"index":0}']) {
      expect(() => bridge.deliverRaw(text)).not.toThrow();
    }
    expect(() => bridge.emitEvent("tick", 1)).not.toThrow();
    expect(after).toHaveBeenCalledWith({ event: "tick", id: expect.any(Number), payload: 1 });
    expect(error).toHaveBeenCalled();
    un1();
    un2();
  });
});
