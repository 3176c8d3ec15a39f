// Answers are written for chat windows, where a single newline inside a
// paragraph or list item is a visible line break. Markdown would fold it into
// a space, so every newline left in running text becomes a hard break.

interface TextNode {
  type: "text";
  value: string;
}
interface BreakNode {
  type: "break";
}
interface ParentNode {
  type: string;
  children: MdNode[];
}
type MdNode = TextNode | BreakNode | ParentNode | { type: string };

const hasChildren = (node: MdNode): node is ParentNode => Array.isArray((node as ParentNode).children);

function breakLines(parent: ParentNode): void {
  const children: MdNode[] = [];
  for (const child of parent.children) {
    if (child.type === "text" && (child as TextNode).value.includes("\n")) {
      (child as TextNode).value.split(/\r?\n|\r/).forEach((value, index) => {
        if (index > 0) children.push({ type: "break" });
        if (value !== "") children.push({ type: "text", value });
      });
    } else {
      if (hasChildren(child)) breakLines(child);
      children.push(child);
    }
  }
  parent.children = children;
}

export function remarkLineBreaks() {
  return (tree: MdNode) => {
    if (hasChildren(tree)) breakLines(tree);
  };
}
