import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "../test/fake-bridge";
import { Channel, invoke } from "./index";
import { pageToken } from "./ipc";

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installFakeBridge();
});
afterEach(() => {
  bridge.uninstall();
  vi.restoreAllMocks();
});

describe("invoke", () => {
  it.each([
    ["an object", { a: [1, "two"], b: { c: null } }],
    ["null", null],
    ["a string", "hello"],
    ["a number", 42],
    ["false", false],
  ])("resolves with the parsed answer: %s", async (_, result) => {
    bridge.handle("cmd", { result });
    await expect(invoke("cmd")).resolves.toStrictEqual(result);
  });

  it("sends {cmd, args} and omits args when none are given", async () => {
    await invoke("plugin:a|b", { x: 1, nested: { y: [true] } });
    await invoke("plugin:a|c");
    expect(bridge.calls.map((c) => c.raw)).toEqual([
      `{"cmd":"plugin:a|b","page":"${pageToken}","args":{"x":1,"nested":{"y":[true]}}}`,
      `{"cmd":"plugin:a|c","page":"${pageToken}"}`,
    ]);
  });

  it("rejects with the exact native error text as a string", async () => {
    const text = 'cannot open "/tmp/x": No such file or directory\nsecond line';
    bridge.handle("fails", { error: text, delay: 5 });
    const reason = await invoke("fails").then(
      () => expect.unreachable("should reject"),
      (e: unknown) => e,
    );
    expect(reason).toBe(text);
  });

  it("rejects with plain text when there is no native handler", async () => {
    bridge.uninstall();
    await expect(invoke("cmd")).rejects.toBeTypeOf("string");
  });

  it.each([
    ["Uint8Array", () => new Uint8Array([0, 127, 255])],
    ["ArrayBuffer", () => new Uint8Array([0, 127, 255]).buffer],
    ["Uint8Array view into a larger buffer", () => new Uint8Array([9, 0, 127, 255, 9]).subarray(1, 4)],
  ])("sends a %s as a bytes array instead of args", async (_, make) => {
    await invoke("upload", make());
    expect(bridge.calls[0].raw).toBe(`{"cmd":"upload","page":"${pageToken}","bytes":[0,127,255]}`);
  });
});

describe("page token", () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    bridge = installFakeBridge();
  });
  afterEach(() => bridge.uninstall());

  it("drops native messages addressed to an earlier document of the view", () => {
    const received: unknown[] = [];
    const channel = new Channel<unknown>((m) => received.push(m));
    bridge.deliverRaw(JSON.stringify({ kind: "channel", page: "old-document", id: channel.id, index: 0, message: "stale" }));
    bridge.sendChannel(channel.id, 0, "fresh");
    expect(received).toEqual(["fresh"]);
  });
});

describe("Channel", () => {
  it("serializes to its id wherever it sits in the args", async () => {
    const a = new Channel();
    const b = new Channel<string>(() => {});
    expect(b.id).toBeGreaterThan(a.id);
    await invoke("stream", { outer: { list: [a, { deep: b }] }, plain: "__x" });
    expect(bridge.calls[0].args).toEqual({
      outer: { list: [`__CHANNEL__:${a.id}`, { deep: `__CHANNEL__:${b.id}` }] },
      plain: "__x",
    });
  });

  it("hands messages over strictly in index order, per channel", () => {
    const gotA: string[] = [];
    const gotB: string[] = [];
    const a = new Channel<string>((m) => gotA.push(m));
    const b = new Channel<string>();
    b.onmessage = (m) => gotB.push(m);

    bridge.sendChannel(a.id, 2, "a2");
    bridge.sendChannel(b.id, 1, "b1");
    bridge.sendChannel(a.id, 1, "a1");
    expect(gotA).toEqual([]);
    bridge.sendChannel(a.id, 0, "a0");
    expect(gotA).toEqual(["a0", "a1", "a2"]);
    expect(gotB).toEqual([]);
    bridge.sendChannel(b.id, 0, "b0");
    bridge.sendChannel(a.id, 4, "a4");
    bridge.sendChannel(a.id, 1, "stale repeat");
    bridge.sendChannel(a.id, 3, "a3");

    expect(gotA).toEqual(["a0", "a1", "a2", "a3", "a4"]);
    expect(gotB).toEqual(["b0", "b1"]);
  });

  it("keeps delivering after a handler throws, and stops once closed", () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const got: number[] = [];
    const ch = new Channel<number>((m) => {
      got.push(m);
      if (m === 0) throw new Error("boom");
    });
    expect(() => bridge.sendChannel(ch.id, 0, 0)).not.toThrow();
    bridge.sendChannel(ch.id, 1, 1);
    ch.close();
    bridge.sendChannel(ch.id, 2, 2);
    expect(got).toEqual([0, 1]);
    expect(error).toHaveBeenCalledTimes(1);
  });
});
