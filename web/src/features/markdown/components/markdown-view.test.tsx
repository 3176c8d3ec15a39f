import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import Markdown from "react-markdown";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import "../../../i18n";
import { installFakeBridge, type FakeBridge } from "../../../test/fake-bridge";
import { MarkdownView } from "./markdown-view";

// The real parser, watched: each call is one parse of one block.
vi.mock("react-markdown", async (importOriginal) => {
  const actual = await importOriginal<typeof import("react-markdown")>();
  return { ...actual, default: vi.fn(actual.default) };
});
const parsedTexts = () => vi.mocked(Markdown).mock.calls.map(([options]) => options.children);

let bridge: FakeBridge;
let writeText: ReturnType<typeof vi.fn<(text: string) => Promise<void>>>;

beforeEach(() => {
  bridge = installFakeBridge();
  writeText = vi.fn<(text: string) => Promise<void>>().mockResolvedValue(undefined);
  Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
  vi.mocked(Markdown).mockClear();
});

afterEach(() => {
  cleanup();
  bridge.uninstall();
  vi.useRealTimers();
});

const openedUrls = () => bridge.callsOf("plugin:opener|open_url").map((c) => c.args?.url);

describe("MarkdownView rendering", () => {
  it("renders GitHub Flavored Markdown: tables, strikethrough, task lists and autolinks", () => {
    const { container } = render(
      <MarkdownView
        text={"| Name | Qty |\n|:-----|----:|\n| apple | 3 |\n\n~~old~~ new\n\n- [x] done\n- [ ] open\n\nsee www.example.com"}
      />,
    );
    const cells = [...container.querySelectorAll("table td")].map((c) => c.textContent);
    expect(cells).toEqual(["apple", "3"]);
    expect(container.querySelector("th")?.textContent).toBe("Name");
    expect(container.querySelector("del")?.textContent).toBe("old");
    const boxes = [...container.querySelectorAll<HTMLInputElement>("li input[type=checkbox]")];
    expect(boxes.map((b) => b.checked)).toEqual([true, false]);
    expect(screen.getByText("www.example.com").closest("a")?.getAttribute("href")).toBe("http://www.example.com");
  });

  it("keeps single line breaks inside paragraphs and list items", () => {
    const { container } = render(<MarkdownView text={"first line\nsecond line\n\n- item one\n  next line"} />);
    expect(container.querySelector("p")?.innerHTML).toMatch(/^first line<br>\s*second line$/);
    expect(container.querySelector("li")?.innerHTML).toMatch(/^item one<br>\s*next line$/);
  });

  it("shows raw HTML as text instead of elements", () => {
    const { container } = render(<MarkdownView text={'<b onclick="x()">bold</b> and <script>alert(1)</script>'} />);
    expect(container.querySelector("b, script")).toBeNull();
    expect(container.textContent).toContain("<b onclick=");
  });

  it.each([
    ["inline code", "call `foo()` now", "foo()"],
    ["fenced code without a language", "```\nplain\n  text\n```", "plain\n  text"],
  ])("draws %s as a chip without highlighting or copy button", (_name, text, code) => {
    const { container } = render(<MarkdownView text={text} />);
    const chip = container.querySelector("code.md-chip");
    expect(chip?.textContent).toBe(code);
    expect(container.querySelector(".md-code-block, .hljs, [class*=hljs-], button")).toBeNull();
  });

  it("draws fenced code naming a language as a highlighted block with its language in the header", () => {
    const { container } = render(<MarkdownView text={"```ts\nconst a: number = 1;\n```"} />);
    const block = container.querySelector(".md-code-block");
    expect(block?.querySelector(".md-code-language")?.textContent).toBe("ts");
    expect(block?.querySelector("pre > code.hljs.language-ts .hljs-keyword")?.textContent).toBe("const");
    expect(block?.querySelector("pre")?.textContent).toBe("const a: number = 1;\n");
    expect(container.querySelector(".md-chip")).toBeNull();
  });
});

describe("MarkdownView code copy", () => {
  it("copies the plain code and shows the copied state for 2000 ms", async () => {
    vi.useFakeTimers();
    render(<MarkdownView text={"```js\nlet s = \"<a>\";\n\nfoo(s);\n```"} />);
    const button = screen.getByRole("button", { name: "Copy" });
    await act(async () => fireEvent.click(button));
    expect(writeText).toHaveBeenCalledExactlyOnceWith('let s = "<a>";\n\nfoo(s);');
    expect(button.textContent).toBe("Copied!");
    act(() => vi.advanceTimersByTime(1999));
    expect(button.textContent).toBe("Copied!");
    act(() => vi.advanceTimersByTime(1));
    expect(button.textContent).toBe("Copy");
  });

  it("restarts the 2000 ms on a second copy and stays on Copy when the clipboard refuses", async () => {
    vi.useFakeTimers();
    render(<MarkdownView text={"```sh\nls\n```"} />);
    const button = screen.getByRole("button");
    await act(async () => fireEvent.click(button));
    act(() => vi.advanceTimersByTime(1500));
    await act(async () => fireEvent.click(button));
    act(() => vi.advanceTimersByTime(1500));
    expect(button.textContent).toBe("Copied!");
    act(() => vi.advanceTimersByTime(500));
    expect(button.textContent).toBe("Copy");

    writeText.mockRejectedValueOnce(new Error("denied"));
    await act(async () => fireEvent.click(button));
    expect(button.textContent).toBe("Copy");
  });
});

describe("MarkdownView links and images", () => {
  it("opens a clicked link through the opener and keeps the page where it is", async () => {
    render(<MarkdownView text={"[docs](https://example.com/a?b=1) and <mailto:me@example.com>"} />);
    const link = screen.getByText("docs");
    const click = new MouseEvent("click", { bubbles: true, cancelable: true });
    link.dispatchEvent(click);
    expect(click.defaultPrevented).toBe(true);
    fireEvent.click(screen.getByText("mailto:me@example.com"));
    await act(async () => {});
    expect(openedUrls()).toEqual(["https://example.com/a?b=1", "mailto:me@example.com"]);
  });

  it.each([
    ["javascript:", "[x](javascript:alert(1))"],
    ["javascript: with an encoded tab", "[x](java&#x09;script:alert(1))"],
    ["upper-case JAVASCRIPT:", "[x](JAVASCRIPT:alert(1))"],
    ["data:", "[x](data:text/html,<b>hi</b>)"],
    ["vbscript:", "[x](vbscript:msgbox)"],
    ["relative path into the app", "[x](/prompt.html)"],
  ])("neutralises a %s link", async (_name, text) => {
    const { container } = render(<MarkdownView text={text} />);
    expect(container.querySelector("a")).toBeNull();
    fireEvent.click(screen.getByText("x"));
    await act(async () => {});
    expect(openedUrls()).toEqual([]);
  });

  it("never creates an <img>: an image shows its description and an openable link", async () => {
    const { container } = render(
      <MarkdownView
        text={"![secret chart](https://evil.example/leak?q=user+text) and ![](http://x.example/p.png)\n\n![bad](javascript:alert(1))\n\n[![nested](https://i.example/i.png)](https://example.com)"}
      />,
    );
    expect(container.querySelectorAll("img")).toHaveLength(0);
    expect(container.innerHTML).not.toMatch(/<img|srcset|src=/);
    const placeholders = [...container.querySelectorAll("[data-image-placeholder]")];
    expect(placeholders.map((p) => p.textContent)).toEqual([
      "secret charthttps://evil.example/leak?q=user+text",
      "http://x.example/p.png",
      "bad",
      "nestedhttps://i.example/i.png",
    ]);
    fireEvent.click(screen.getByText("https://evil.example/leak?q=user+text"));
    await act(async () => {});
    expect(openedUrls()).toEqual(["https://evil.example/leak?q=user+text"]);
  });
});

describe("MarkdownView streaming", () => {
  const finished = "# Title\n\n```py\nprint('x')\n\nprint('y')\n```\n\nfirst paragraph";

  it("parses finished blocks once while the last block grows", () => {
    const { rerender, container } = render(<MarkdownView text={finished} />);
    for (const more of [" grows", " grows more", " grows more\nand more"]) {
      rerender(<MarkdownView text={finished + more} />);
    }
    expect(parsedTexts().filter((t) => t === "# Title")).toHaveLength(1);
    expect(parsedTexts().filter((t) => String(t).startsWith("```py"))).toHaveLength(1);
    expect(parsedTexts().filter((t) => String(t).startsWith("first paragraph"))).toHaveLength(4);
    expect(container.textContent).toContain("first paragraph grows more");
    expect(container.querySelector("h1")?.textContent).toBe("Title");
  });

  it("shows at most one new text per frame while streaming and the final text at once when it ends", () => {
    const frames: FrameRequestCallback[] = [];
    vi.spyOn(window, "requestAnimationFrame").mockImplementation((callback) => frames.push(callback));
    const { rerender, container } = render(<MarkdownView text="Hel" streaming />);
    expect(container.textContent).toBe("Hel");
    rerender(<MarkdownView text="Hello" streaming />);
    rerender(<MarkdownView text="Hello wor" streaming />);
    expect(container.textContent).toBe("Hel");
    expect(frames).toHaveLength(1);
    act(() => frames.shift()?.(0));
    expect(container.textContent).toBe("Hello wor");
    expect(parsedTexts()).toEqual(["Hel", "Hello wor"]);

    // The frame never comes (a hidden page): the end of the stream still shows everything.
    rerender(<MarkdownView text="Hello world" streaming />);
    rerender(<MarkdownView text="Hello world!" streaming={false} />);
    expect(container.textContent).toBe("Hello world!");
    vi.restoreAllMocks();
  });

  it("replaces the shown text at once when a new stream does not continue it", () => {
    vi.spyOn(window, "requestAnimationFrame").mockImplementation(() => 1);
    const { rerender, container } = render(<MarkdownView text="old answer" streaming />);
    rerender(<MarkdownView text="" streaming />);
    expect(container.textContent).toBe("");
    rerender(<MarkdownView text="N" streaming />);
    expect(container.textContent).toBe("");
    vi.restoreAllMocks();
  });
});
