// Splits Markdown text into its top-level blocks so a growing answer only
// re-parses its last block. A split is made only where parsing the pieces
// apart gives the same result as parsing them together: at blank lines
// outside fenced code, and not before an indented line (that may continue a
// list item or form indented code with what came before).

interface Fence {
  marker: "`" | "~";
  length: number;
}

const FENCE_OPEN = /^\s*(`{3,}|~{3,})(.*)$/;
const FENCE_CLOSE = /^\s*(`{3,}|~{3,})\s*$/;
// A link reference or footnote definition applies to the whole document.
const DEFINITION = /^ {0,3}\[[^\]]+\]:/;

function fenceOpenedBy(line: string): Fence | null {
  const match = FENCE_OPEN.exec(line);
  if (!match) return null;
  const marker = match[1][0] as Fence["marker"];
  // A backtick run followed by more backticks on the line is inline code.
  if (marker === "`" && match[2].includes("`")) return null;
  return { marker, length: match[1].length };
}

function closesFence(line: string, fence: Fence): boolean {
  const match = FENCE_CLOSE.exec(line);
  return match !== null && match[1][0] === fence.marker && match[1].length >= fence.length;
}

const isBlank = (line: string) => line.trim() === "";

export function splitMarkdownBlocks(text: string): string[] {
  const blocks: string[] = [];
  let current: string[] = [];
  let blanks: string[] = [];
  let fence: Fence | null = null;

  for (const line of text.split("\n")) {
    if (fence) {
      current.push(line);
      if (closesFence(line, fence)) fence = null;
      continue;
    }
    if (isBlank(line)) {
      if (current.length > 0) blanks.push(line);
      continue;
    }
    if (DEFINITION.test(line)) return text.trim() === "" ? [] : [text.replace(/\s+$/, "")];
    if (blanks.length > 0 && !/^\s/.test(line)) {
      blocks.push(current.join("\n"));
      current = [];
    } else {
      current.push(...blanks);
    }
    blanks = [];
    current.push(line);
    fence = fenceOpenedBy(line);
  }
  if (current.length > 0) blocks.push(current.join("\n"));
  return blocks;
}
