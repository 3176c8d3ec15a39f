import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { installFakeNative, type FakeNative } from "../../../test/fake-native";
import { clearMediaSession, COMPLETION_SOUND_URL, createCompletionSound, type SoundContext } from "./completion-sound";

let native: FakeNative;
beforeAll(async () => {
  native = await installFakeNative();
});
afterAll(() => native.uninstall());
afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

// Just enough Web Audio to see what was decoded, started and stopped.
function fakeAudio(state: AudioContextState = "running") {
  const sources: Array<{ buffer: unknown; start: ReturnType<typeof vi.fn>; stop: ReturnType<typeof vi.fn>; connect: ReturnType<typeof vi.fn> }> = [];
  const destination = { name: "speakers" };
  const context = {
    state,
    resume: vi.fn(async () => void (context.state = "running")),
    decodeAudioData: vi.fn(async (bytes: ArrayBuffer) => ({ decodedFrom: bytes })),
    createBufferSource: vi.fn(() => {
      const source = { buffer: null as unknown, start: vi.fn(), stop: vi.fn(), connect: vi.fn() };
      sources.push(source);
      return source;
    }),
    destination,
  };
  const createContext = vi.fn(() => context as unknown as SoundContext);
  return { context, createContext, sources, destination };
}

function setup(options: { fetchSound?: (url: string) => Promise<ArrayBuffer>; state?: AudioContextState } = {}) {
  const audio = fakeAudio(options.state);
  const bytes = new ArrayBuffer(8);
  const fetchSound = vi.fn(options.fetchSound ?? (async () => bytes));
  const clearMedia = vi.fn();
  const play = createCompletionSound({ fetchSound, createContext: audio.createContext, clearMedia });
  return { ...audio, bytes, fetchSound, clearMedia, play };
}

describe("the sound setting", () => {
  it.each([
    { stored: false, plays: false },
    { stored: true, plays: true },
    { stored: undefined, plays: true },
  ])("SOUND_ENABLED $stored: plays $plays", async ({ stored, plays }) => {
    if (stored === undefined) native.stores.deleteNative("settings.json", "SOUND_ENABLED");
    else native.stores.setNative("settings.json", "SOUND_ENABLED", stored);
    const sound = setup();

    await sound.play();

    expect(sound.sources.map((s) => s.start.mock.calls)).toEqual(plays ? [[[0]]] : []);
    expect(sound.fetchSound).toHaveBeenCalledTimes(plays ? 1 : 0);
    expect(sound.createContext).toHaveBeenCalledTimes(plays ? 1 : 0);
    expect(sound.clearMedia).toHaveBeenCalledTimes(plays ? 1 : 0);
  });
});

describe("playing", () => {
  it("decodes the file once and starts each play from the beginning, cutting off the last one", async () => {
    native.stores.setNative("settings.json", "SOUND_ENABLED", true);
    const sound = setup({ state: "suspended" });

    await sound.play();
    await sound.play();

    expect(sound.fetchSound).toHaveBeenCalledExactlyOnceWith(COMPLETION_SOUND_URL);
    expect(sound.context.decodeAudioData).toHaveBeenCalledExactlyOnceWith(sound.bytes);
    expect(sound.createContext).toHaveBeenCalledOnce();
    expect(sound.context.resume).toHaveBeenCalledOnce();
    expect(sound.sources).toHaveLength(2);
    const [first, second] = sound.sources;
    expect(first.buffer).toBe(second.buffer);
    expect(first.buffer).toEqual({ decodedFrom: sound.bytes });
    expect(first.stop).toHaveBeenCalledOnce();
    expect(second.stop).not.toHaveBeenCalled();
    for (const source of sound.sources) {
      expect(source.connect).toHaveBeenCalledWith(sound.destination);
      expect(source.start).toHaveBeenCalledExactlyOnceWith(0);
    }
    expect(sound.clearMedia).toHaveBeenCalledTimes(2);
  });

  it.each([
    { name: "the file cannot be fetched", fetchSound: () => Promise.reject(new Error("404")) },
    { name: "the file is not audio", fetchSound: async () => new ArrayBuffer(0), decodeFails: true },
  ])("logs when $name, never throws, and tries again next time", async ({ fetchSound, decodeFails }) => {
    native.stores.setNative("settings.json", "SOUND_ENABLED", true);
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const sound = setup({ fetchSound });
    if (decodeFails) sound.context.decodeAudioData.mockRejectedValueOnce(new Error("EncodingError"));

    await expect(sound.play()).resolves.toBeUndefined();
    expect(error).toHaveBeenCalledExactlyOnceWith("[sounds] playCompletionSound failed:", expect.any(Error));
    expect(sound.sources).toEqual([]);
    expect(sound.clearMedia).not.toHaveBeenCalled();

    await sound.play();
    expect(sound.fetchSound).toHaveBeenCalledTimes(2);
  });

  it("fetches the sound from the page's own origin and logs an HTTP failure", async () => {
    native.stores.setNative("settings.json", "SOUND_ENABLED", true);
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const fetch = vi.fn(async () => new Response("missing", { status: 404 }));
    vi.stubGlobal("fetch", fetch);
    const audio = fakeAudio();
    const play = createCompletionSound({ createContext: audio.createContext, clearMedia: () => {} });

    await play();
    expect(fetch).toHaveBeenCalledWith("/sounds/completion.mp3");
    expect(error).toHaveBeenCalledWith("[sounds] playCompletionSound failed:", expect.objectContaining({ message: expect.stringContaining("404") }));
    expect(audio.sources).toEqual([]);
  });
});

describe("clearMediaSession", () => {
  const ACTIONS = ["play", "pause", "stop", "seekbackward", "seekforward", "previoustrack", "nexttrack"];

  function fakeSession(unsupported: string[] = []) {
    const handlers = new Map<string, unknown>(ACTIONS.map((a) => [a, () => {}]));
    return {
      metadata: { title: "something" } as unknown,
      playbackState: "playing",
      handlers,
      setActionHandler: vi.fn((action: string, handler: unknown) => {
        if (unsupported.includes(action)) throw new TypeError(`${action} is not supported`);
        handlers.set(action, handler);
      }),
    };
  }

  it("removes the metadata, the playback state and every action handler", () => {
    const session = fakeSession();
    clearMediaSession(session as unknown as MediaSession);
    expect(session.metadata).toBeNull();
    expect(session.playbackState).toBe("none");
    expect(Object.fromEntries(session.handlers)).toEqual(Object.fromEntries(ACTIONS.map((a) => [a, null])));
  });

  it("clears what it can when some actions are not supported", () => {
    const session = fakeSession(["seekbackward", "seekforward"]);
    expect(() => clearMediaSession(session as unknown as MediaSession)).not.toThrow();
    expect(session.handlers.get("nexttrack")).toBeNull();
    expect(session.handlers.get("seekforward")).not.toBeNull();
    expect(session.playbackState).toBe("none");
  });

  it("uses the browser's media session and does nothing without one", () => {
    const session = fakeSession();
    vi.stubGlobal("navigator", { mediaSession: session });
    clearMediaSession();
    expect(session.playbackState).toBe("none");
    vi.stubGlobal("navigator", {});
    expect(() => clearMediaSession()).not.toThrow();
  });
});
