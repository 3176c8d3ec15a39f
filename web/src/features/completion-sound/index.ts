export { clearMediaSession, COMPLETION_SOUND_URL, createCompletionSound, playCompletionSound } from "./api/completion-sound";
