import { describe, expect, it } from "vitest";
import { splitMarkdownBlocks } from "./markdown-blocks";

describe("splitMarkdownBlocks", () => {
  it.each<[string, string, string[]]>([
    ["empty text", "", []],
    ["only blank lines", "\n\n  \n", []],
    ["paragraphs at blank lines", "one\nline two\n\n\nthree\n", ["one\nline two", "three"]],
    ["heading, list and table", "# T\n\n- a\n- b\n\n| x |\n|---|\n| 1 |", ["# T", "- a\n- b", "| x |\n|---|\n| 1 |"]],
    [
      "backtick fence with blank lines inside",
      "intro\n\n```js\nconst a = 1;\n\n\nconst b = 2;\n```\n\nafter",
      ["intro", "```js\nconst a = 1;\n\n\nconst b = 2;\n```", "after"],
    ],
    ["tilde fence not closed by backticks", "~~~\na\n\n```\n\nb\n~~~\n\nc", ["~~~\na\n\n```\n\nb\n~~~", "c"]],
    ["longer fence needs a closing run as long", "````\na\n```\n\nb\n````\n\nc", ["````\na\n```\n\nb\n````", "c"]],
    ["unterminated fence while streaming keeps the rest", "text\n\n```py\ndef f():\n\n    return 1\n\n", ["text", "```py\ndef f():\n\n    return 1\n\n"]],
    ["inline triple backticks open no fence", "use ```x``` here\n\nnext", ["use ```x``` here", "next"]],
    ["indented fence inside a list item", "- item\n\n  ```\n  a\n\n  b\n  ```\n\nend", ["- item\n\n  ```\n  a\n\n  b\n  ```", "end"]],
    ["indented line after a blank continues the block", "- a\n\n  more of a\n- b\n\nnext", ["- a\n\n  more of a\n- b", "next"]],
    ["leading blank lines are dropped", "\n\nfirst\n\nsecond", ["first", "second"]],
    ["blank lines with CR are still blank", "a\r\n\r\nb", ["a\r", "b"]],
    ["a reference definition keeps the whole text together", "see [x][1]\n\nmore\n\n[1]: https://example.com\n", ["see [x][1]\n\nmore\n\n[1]: https://example.com"]],
  ])("%s", (_name, text, blocks) => {
    expect(splitMarkdownBlocks(text)).toEqual(blocks);
  });

  it("only ever changes the last block while text is appended", () => {
    const full = "# Title\n\nSome text\nover lines.\n\n```ts\nlet x = 1;\n\nx++;\n```\n\n- a\n\n  b\n- c\n\n| h |\n|---|\n| 1 |\n\nend.";
    let previous: string[] = [];
    for (let length = 0; length <= full.length; length++) {
      const blocks = splitMarkdownBlocks(full.slice(0, length));
      // Every block but the last of the previous step is kept unchanged.
      expect(blocks.slice(0, Math.max(previous.length - 1, 0))).toEqual(previous.slice(0, -1));
      previous = blocks;
    }
    expect(previous.join("\n\n")).toBe(full);
  });
});
