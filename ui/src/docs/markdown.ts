// The small Markdown dialect of the help and legal texts: headings, paragraphs,
// bullet and numbered lists, rules and fenced verbatim blocks; inside text,
// bold, inline code and http(s) links. Anything else reads as paragraph text.

export type Block =
  | { kind: 'paragraph'; text: string }
  | { kind: 'heading'; level: number; text: string }
  | { kind: 'rule' }
  | { kind: 'list'; ordered: boolean; items: string[] }
  | { kind: 'verbatim'; text: string };

const FENCE = /^`{3,}$/;
const HEADING = /^(#{1,6})\s+(\S.*)$/;
const RULE = /^-{3,}$/;
const LIST_ITEM = /^(?:[-*]|(\d+)\.)\s+(\S.*)$/;

export function parseMarkdown(source: string): Block[] {
  const blocks: Block[] = [];
  let paragraph: string[] = [];
  let fence: { marker: string; lines: string[] } | null = null;

  const closeParagraph = () => {
    if (paragraph.length > 0) blocks.push({ kind: 'paragraph', text: paragraph.join(' ') });
    paragraph = [];
  };

  for (const line of source.split(/\r?\n/)) {
    const trimmed = line.trim();
    if (fence !== null) {
      if (trimmed === fence.marker) {
        blocks.push({ kind: 'verbatim', text: fence.lines.join('\n') });
        fence = null;
      } else {
        fence.lines.push(line);
      }
      continue;
    }
    if (FENCE.test(trimmed)) {
      closeParagraph();
      fence = { marker: trimmed, lines: [] };
      continue;
    }
    if (trimmed === '') {
      closeParagraph();
      continue;
    }
    const heading = HEADING.exec(trimmed);
    if (heading) {
      closeParagraph();
      blocks.push({ kind: 'heading', level: heading[1]!.length, text: heading[2]!.trim() });
      continue;
    }
    if (RULE.test(trimmed)) {
      closeParagraph();
      blocks.push({ kind: 'rule' });
      continue;
    }
    const item = LIST_ITEM.exec(trimmed);
    if (item) {
      closeParagraph();
      const ordered = item[1] !== undefined;
      const last = blocks[blocks.length - 1];
      if (last?.kind === 'list' && last.ordered === ordered) last.items.push(item[2]!);
      else blocks.push({ kind: 'list', ordered, items: [item[2]!] });
      continue;
    }
    paragraph.push(trimmed);
  }
  closeParagraph();
  if (fence !== null) blocks.push({ kind: 'verbatim', text: fence.lines.join('\n') });
  return blocks;
}

export type Inline =
  | { kind: 'text'; text: string }
  | { kind: 'bold'; children: Inline[] }
  | { kind: 'code'; text: string }
  | { kind: 'link'; label: string; href: string };

const CODE = /^`([^`]+)`/;
const LINK = /^\[([^\]]+)\]\(([^)\s]+)\)/;
const WEB_ADDRESS = /^https?:\/\//i;

export function parseInline(text: string): Inline[] {
  const result: Inline[] = [];
  let plain = '';
  const flush = () => {
    if (plain !== '') result.push({ kind: 'text', text: plain });
    plain = '';
  };

  let i = 0;
  while (i < text.length) {
    const rest = text.slice(i);
    if (rest.startsWith('**')) {
      const end = text.indexOf('**', i + 2);
      if (end > i + 2) {
        flush();
        result.push({ kind: 'bold', children: parseInline(text.slice(i + 2, end)) });
        i = end + 2;
        continue;
      }
    }
    const code = CODE.exec(rest);
    if (code) {
      flush();
      result.push({ kind: 'code', text: code[1]! });
      i += code[0].length;
      continue;
    }
    const link = LINK.exec(rest);
    if (link && WEB_ADDRESS.test(link[2]!)) {
      flush();
      result.push({ kind: 'link', label: link[1]!, href: link[2]! });
      i += link[0].length;
      continue;
    }
    plain += text[i];
    i += 1;
  }
  flush();
  return result;
}
