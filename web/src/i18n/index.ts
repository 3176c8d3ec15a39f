import i18next, { type i18n as I18n, type TOptions } from "i18next";
import { initReactI18next } from "react-i18next";
// The same tables the native side embeds, so both sides always agree.
import de from "../../../locales/de.json";
import en from "../../../locales/en.json";

export const SUPPORTED_LANGUAGES = ["en", "de"] as const;
export type LanguageCode = (typeof SUPPORTED_LANGUAGES)[number];

// How each language names itself in the language choice.
export const LANGUAGE_NAMES: Record<LanguageCode, string> = { en: "English", de: "Deutsch" };

// A translator over both tables: German falls back to English, a key missing
// in both (or naming a whole group of texts) shows as the key, and inserted
// values are not escaped, since React escapes what it renders. A marker with
// no value of its name stays as written, so the built-in prompts keep their
// {{input}} marker.
function createTranslator(): I18n {
  const translator = i18next.createInstance();
  void translator.use(initReactI18next).init({
    resources: { en: { translation: en }, de: { translation: de } },
    lng: "en",
    fallbackLng: "en",
    supportedLngs: [...SUPPORTED_LANGUAGES],
    initAsync: false,
    interpolation: { escapeValue: false, skipOnVariables: true },
    returnedObjectHandler: (key: string) => key,
  });
  return translator;
}

// The page's translator. Components read it through react-i18next's
// useTranslation; code outside components uses translate().
export const i18n = createTranslator();

export function translate(key: string, options?: TOptions): string {
  return i18n.t(key, options) as string;
}
