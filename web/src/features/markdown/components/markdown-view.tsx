import { memo, useMemo } from "react";
import Markdown, { type Options } from "react-markdown";
import rehypeHighlight from "rehype-highlight";
import remarkGfm from "remark-gfm";
import { cn } from "../../../ui";
import { useCoalescedText } from "../hooks/use-coalesced-text";
import { splitMarkdownBlocks } from "../markdown-blocks";
import { remarkLineBreaks } from "../remark-line-breaks";
import { safeUrl } from "../safe-url";
import { markdownComponents } from "./markdown-elements";
import "../markdown.css";

export interface MarkdownViewProps {
  text: string;
  /** The text is still growing. */
  streaming?: boolean;
  className?: string;
}

// Module constants, so a finished block's props never change and its memo holds.
const remarkPlugins: Options["remarkPlugins"] = [remarkGfm, remarkLineBreaks];
// Only fences that name a language are highlighted (no guessing).
const rehypePlugins: Options["rehypePlugins"] = [[rehypeHighlight, { detect: false }]];
const urlTransform: Options["urlTransform"] = (url) => safeUrl(url);

const MarkdownBlock = memo(function MarkdownBlock({ text }: { text: string }) {
  return (
    <Markdown
      remarkPlugins={remarkPlugins}
      rehypePlugins={rehypePlugins}
      urlTransform={urlTransform}
      components={markdownComponents}
    >
      {text}
    </Markdown>
  );
});

export function MarkdownView({ text, streaming = false, className }: MarkdownViewProps) {
  const shown = useCoalescedText(text, streaming);
  const blocks = useMemo(() => splitMarkdownBlocks(shown), [shown]);
  return (
    <div className={cn("md-root", className)}>
      {blocks.map((block, index) => (
        // Keyed by position: a streamed answer only ever changes its last block.
        <MarkdownBlock key={index} text={block} />
      ))}
    </div>
  );
}
