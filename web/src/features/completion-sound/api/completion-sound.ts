// The sound played after a successful run. WebKitGTK cannot load an <audio>
// source from the app's own URL scheme, so the file is fetched and played
// through Web Audio: one context and one decoded buffer, made on first use
// and kept for the page's lifetime.
import { settingsStore } from "../../settings/api/settings-store";

export const COMPLETION_SOUND_URL = "/sounds/completion.mp3";

const MEDIA_ACTIONS: readonly MediaSessionAction[] = [
  "play",
  "pause",
  "stop",
  "seekbackward",
  "seekforward",
  "previoustrack",
  "nexttrack",
];

/**
 * Leaves nothing of ours in the system's media controls: no now-playing
 * information and no handlers. Each step on its own, since engines support
 * different subsets of the media session.
 */
export function clearMediaSession(session: MediaSession | undefined = globalThis.navigator?.mediaSession): void {
  if (!session) return;
  try {
    session.metadata = null;
  } catch {
    // not supported here
  }
  try {
    session.playbackState = "none";
  } catch {
    // not supported here
  }
  for (const action of MEDIA_ACTIONS) {
    try {
      session.setActionHandler(action, null);
    } catch {
      // this action is not supported here
    }
  }
}

/** The part of Web Audio the sound needs. */
export type SoundContext = Pick<AudioContext, "state" | "resume" | "decodeAudioData" | "createBufferSource" | "destination">;

export interface CompletionSoundOptions {
  soundEnabled?: () => Promise<boolean>;
  fetchSound?: (url: string) => Promise<ArrayBuffer>;
  createContext?: () => SoundContext;
  clearMedia?: () => void;
}

const readSoundEnabled = async () => (await settingsStore.getSettings()).SOUND_ENABLED !== false;

async function fetchBytes(url: string): Promise<ArrayBuffer> {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`${url}: HTTP ${response.status}`);
  return response.arrayBuffer();
}

export function createCompletionSound(options: CompletionSoundOptions = {}): () => Promise<void> {
  const soundEnabled = options.soundEnabled ?? readSoundEnabled;
  const fetchSound = options.fetchSound ?? fetchBytes;
  const createContext = options.createContext ?? (() => new AudioContext());
  const clearMedia = options.clearMedia ?? (() => clearMediaSession());

  let context: SoundContext | undefined;
  let decoded: Promise<AudioBuffer> | undefined;
  let playing: AudioBufferSourceNode | undefined;

  const buffer = (audio: SoundContext) => {
    if (!decoded) {
      const attempt = fetchSound(COMPLETION_SOUND_URL).then((bytes) => audio.decodeAudioData(bytes));
      // A failed load is tried again on the next play.
      attempt.catch(() => {
        if (decoded === attempt) decoded = undefined;
      });
      decoded = attempt;
    }
    return decoded;
  };

  return async () => {
    try {
      if (!(await soundEnabled())) return;
      context ??= createContext();
      const audio = context;
      const sound = await buffer(audio);
      // A context made outside a user gesture may start suspended.
      if (audio.state === "suspended") await audio.resume();

      // From the start, cutting off a previous play that is still running.
      try {
        playing?.stop();
      } catch {
        // already ended
      }
      const source = audio.createBufferSource();
      source.buffer = sound;
      source.connect(audio.destination);
      source.start(0);
      playing = source;

      clearMedia();
    } catch (e) {
      console.error("[sounds] playCompletionSound failed:", e);
    }
  };
}

/** Plays the completion sound when sound is switched on; never fails its caller. */
export const playCompletionSound: () => Promise<void> = createCompletionSound();
