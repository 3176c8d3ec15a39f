import { Check, Copy } from "lucide-react";
import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { useCopyFeedback } from "../hooks/use-copy-feedback";

export interface CodeBlockProps {
  language: string;
  /** The code as written, copied by the button. */
  code: string;
  /** The highlighted <code> element. */
  children: ReactNode;
}

export function CodeBlock({ language, code, children }: CodeBlockProps) {
  const { t } = useTranslation();
  const { copied, copy } = useCopyFeedback();
  return (
    <div className="md-code-block" data-language={language}>
      <div className="md-code-header">
        <span className="md-code-language">{language}</span>
        <button type="button" className="md-copy-button" onClick={() => void copy(code)}>
          {copied ? <Check aria-hidden className="size-3.5" /> : <Copy aria-hidden className="size-3.5" />}
          <span>{copied ? t("markdown.copied") : t("markdown.copyCode")}</span>
        </button>
      </div>
      <pre>{children}</pre>
    </div>
  );
}
