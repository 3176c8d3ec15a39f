// The interface language of the page. It lives in language.json, is detected
// from the web view's language the first time any page reads it, and is
// applied to this page's translator. A change goes to the store, to this page
// and to native, which switches the tray and tells the other pages through
// "language-changed".
import { useCallback, useEffect, useRef, useState, useSyncExternalStore } from "react";
import { invoke, listen, loadStore, storeGet, storeSave, storeSet, type UnlistenFn } from "../bridge";
import { i18n, LANGUAGE_NAMES, SUPPORTED_LANGUAGES, type LanguageCode } from ".";

const STORE_FILE = "language.json";
const DEFAULT_LANGUAGE: LanguageCode = "en";

export interface SupportedLanguage {
  code: LanguageCode;
  /** How the language names itself. */
  name: string;
}

/** The languages offered in the language choice, in the order shown. */
export const supportedLanguages: readonly SupportedLanguage[] = SUPPORTED_LANGUAGES.map((code) => ({
  code,
  name: LANGUAGE_NAMES[code],
}));

// ---- store ------------------------------------------------------------------

let storeOpening: Promise<number> | undefined;

// Opened once per page and kept; calls made while the open runs share it. A
// failed open is forgotten, so the next call tries again.
function languageStore(): Promise<number> {
  if (!storeOpening) {
    const opening = loadStore(STORE_FILE, { language: DEFAULT_LANGUAGE, initialized: false });
    opening.catch(() => {
      if (storeOpening === opening) storeOpening = undefined;
    });
    storeOpening = opening;
  }
  return storeOpening;
}

// The first supported code that the web view's language is, or is a regional
// form of; "deu" or "fr" are neither.
function detectLanguage(): LanguageCode {
  const browser = (navigator.language ?? "").toLowerCase();
  return SUPPORTED_LANGUAGES.find((code) => browser === code || browser.startsWith(`${code}-`)) ?? DEFAULT_LANGUAGE;
}

/**
 * The stored interface language. The first read of the installation detects
 * it and stores it. Missing keys read as their defaults: native may have
 * opened the file before any page, so the defaults given at open may not
 * be there.
 */
export async function getLanguage(): Promise<string> {
  const rid = await languageStore();
  if ((await storeGet<unknown>(rid, "initialized")) !== true) {
    const detected = detectLanguage();
    await storeSet(rid, "language", detected);
    await storeSet(rid, "initialized", true);
    await storeSave(rid);
    return detected;
  }
  const stored = await storeGet<unknown>(rid, "language");
  return typeof stored === "string" ? stored : DEFAULT_LANGUAGE;
}

/** Stores the interface language; nothing else is switched. */
export async function setLanguage(code: LanguageCode): Promise<void> {
  const rid = await languageStore();
  await storeSet(rid, "language", code);
  await storeSave(rid);
}

async function applyToTranslator(language: string): Promise<void> {
  if (i18n.language !== language) await i18n.changeLanguage(language);
}

/**
 * Changes the interface language everywhere: stores it, switches this page,
 * then has native switch itself, the tray and the other pages. Rejects with
 * the error text of the step that failed; the steps before it stay done.
 */
export async function changeLanguage(code: LanguageCode): Promise<void> {
  await setLanguage(code);
  await applyToTranslator(code);
  await invoke("set_i18n_language", { language: code });
}

// ---- cached read for the hooks ---------------------------------------------

// The page's one cached read of the language, shared by every language hook
// of the page. `generation` moves on every write, so a read that a change
// overtook does not put the old language back.
const cache: { value: string | undefined; generation: number; reading: boolean } = {
  value: undefined,
  generation: 0,
  reading: false,
};
const cacheListeners = new Set<() => void>();

function setCachedLanguage(value: string): void {
  cache.value = value;
  cache.generation++;
  for (const listener of cacheListeners) listener();
}

function subscribeToCache(listener: () => void): () => void {
  cacheListeners.add(listener);
  return () => cacheListeners.delete(listener);
}

const cachedLanguage = () => cache.value ?? DEFAULT_LANGUAGE;

// Every mount reads again, so a change made in another page shows up; mounts
// during a read join it.
function refreshCachedLanguage(): void {
  if (cache.reading) return;
  cache.reading = true;
  const generation = cache.generation;
  getLanguage()
    .then(async (language) => {
      if (cache.generation !== generation) return;
      setCachedLanguage(language);
      await applyToTranslator(language);
    })
    // An unreadable store leaves the page on the language it shows.
    .catch(() => {})
    .finally(() => {
      cache.reading = false;
    });
}

export interface LanguageHook {
  /** The interface language; "en" until it has been read. */
  language: string;
  supportedLanguages: readonly SupportedLanguage[];
  /** Rejects with the error text of the step that failed. */
  changeLanguage(code: LanguageCode): Promise<void>;
  /** True while a change started here runs. */
  isPending: boolean;
}

/** For components that offer the language choice. */
export function useLanguage(): LanguageHook {
  const language = useSyncExternalStore(subscribeToCache, cachedLanguage);
  const [isPending, setPending] = useState(false);
  const running = useRef(0);

  useEffect(refreshCachedLanguage, []);

  const change = useCallback(async (code: LanguageCode) => {
    running.current++;
    setPending(true);
    try {
      await changeLanguage(code);
      setCachedLanguage(code);
    } finally {
      if (--running.current === 0) setPending(false);
    }
  }, []);

  return { language, supportedLanguages, changeLanguage: change, isPending };
}

/**
 * Keeps this page's translator on the stored language from mount on and
 * follows changes made in other pages.
 */
export function useLanguageListener(): void {
  useEffect(() => {
    let mounted = true;
    // Once an event has been followed, the read started at mount may be older.
    let followedEvent = false;
    let unlisten: UnlistenFn | undefined;

    getLanguage()
      .then((language) => (mounted && !followedEvent ? applyToTranslator(language) : undefined))
      .catch(() => {});

    listen<unknown>("language-changed", ({ payload }) => {
      if (!mounted || typeof payload !== "string") return;
      followedEvent = true;
      return applyToTranslator(payload);
    }).then(
      (stop) => {
        if (mounted) unlisten = stop;
        else stop();
      },
      (e: unknown) => console.error("Failed to listen for language changes:", e),
    );

    return () => {
      mounted = false;
      unlisten?.();
    };
  }, []);
}
