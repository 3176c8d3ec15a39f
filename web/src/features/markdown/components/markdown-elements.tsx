// How the parsed answer maps onto page elements: links go through the system
// opener, images are never loaded, and only fenced code that names a
// language becomes a highlighted code block.
import { ImageIcon } from "lucide-react";
import { type ComponentProps, type MouseEvent, isValidElement } from "react";
import type { Components, ExtraProps } from "react-markdown";
import { openLink } from "../api/open-link";
import { CodeBlock } from "./code-block";

interface HastNode {
  type: string;
  value?: string;
  tagName?: string;
  properties?: Record<string, unknown>;
  children?: HastNode[];
}

function textOf(node: HastNode): string {
  if (node.type === "text") return node.value ?? "";
  return (node.children ?? []).map(textOf).join("");
}

function languageOf(code: HastNode): string | null {
  const classes = code.properties?.className;
  if (!Array.isArray(classes)) return null;
  for (const name of classes) {
    if (typeof name === "string" && name.startsWith("language-") && name.length > "language-".length) {
      return name.slice("language-".length);
    }
  }
  return null;
}

function openOnClick(href: string) {
  return (event: MouseEvent) => {
    // The page itself never navigates; the opener decides what may open.
    event.preventDefault();
    openLink(href);
  };
}

function Link({ href, children, title }: ComponentProps<"a"> & ExtraProps) {
  // An unsafe target was emptied by the URL filter: keep only the text.
  if (!href) return <span className="md-link-dead">{children}</span>;
  return (
    <a href={href} title={title ?? href} onClick={openOnClick(href)}>
      {children}
    </a>
  );
}

// An image URL written by the model could carry the user's text to a remote
// server the moment it is fetched, so images are shown as their description
// and a link the user may choose to open.
function ImagePlaceholder({ src, alt }: ComponentProps<"img"> & ExtraProps) {
  const url = typeof src === "string" ? src : "";
  return (
    <span className="md-image" data-image-placeholder="">
      <ImageIcon aria-hidden className="size-3.5 shrink-0" />
      {alt ? <span>{alt}</span> : null}
      {url ? (
        <a href={url} title={url} onClick={openOnClick(url)}>
          {url}
        </a>
      ) : null}
    </span>
  );
}

function Pre({ node, children }: ComponentProps<"pre"> & ExtraProps) {
  const code = (node?.children as HastNode[] | undefined)?.find((c) => c.type === "element" && c.tagName === "code");
  if (!code) return <pre>{children}</pre>;
  const text = textOf(code).replace(/\n$/, "");
  const language = languageOf(code);
  if (language === null) {
    return (
      <div className="md-fenced-plain">
        <code className="md-chip">{text}</code>
      </div>
    );
  }
  const highlighted = isValidElement(children) ? children : <code>{text}</code>;
  return (
    <CodeBlock language={language} code={text}>
      {highlighted}
    </CodeBlock>
  );
}

function Code({ className, children }: ComponentProps<"code"> & ExtraProps) {
  // Inside a code block the highlighter's classes mark the element.
  if (className?.includes("language-")) return <code className={className}>{children}</code>;
  return <code className="md-chip">{children}</code>;
}

export const markdownComponents: Components = {
  a: Link,
  img: ImagePlaceholder,
  pre: Pre,
  code: Code,
};
