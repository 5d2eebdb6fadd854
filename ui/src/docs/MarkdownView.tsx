import { Fragment, type CSSProperties, type MouseEvent, type ReactNode } from 'react';
import { hasBridge, openExternalLink } from '../bridge';
import { parseInline, parseMarkdown, type Block, type Inline } from './markdown';

export interface MarkdownViewProps {
  source: string;
  /** The level at which the text's level-1 headings are shown. */
  headingLevel?: number;
}

const HEADING_SIZE = ['1.375rem', '1.125rem', '1rem'];

const codeStyle: CSSProperties = {
  padding: '0.05rem 0.3rem',
  borderRadius: 'var(--radius-sm)',
  background: 'var(--color-bg-secondary)',
  fontSize: '0.85em',
};

function onLinkClick(event: MouseEvent<HTMLAnchorElement>, href: string) {
  // Inside the desktop shell the system browser opens the address; in a plain
  // browser the link opens a new window by itself.
  if (!hasBridge()) return;
  event.preventDefault();
  openExternalLink(href).catch(() => {
    // Nothing on this screen could show the failure; the link stays usable.
  });
}

function renderInline(nodes: Inline[]): ReactNode {
  return nodes.map((node, index) => {
    switch (node.kind) {
      case 'text':
        return <Fragment key={index}>{node.text}</Fragment>;
      case 'bold':
        return <strong key={index}>{renderInline(node.children)}</strong>;
      case 'code':
        return (
          <code key={index} style={codeStyle}>
            {node.text}
          </code>
        );
      case 'link':
        return (
          <a
            key={index}
            href={node.href}
            target="_blank"
            rel="noopener noreferrer"
            referrerPolicy="no-referrer"
            onClick={(event) => onLinkClick(event, node.href)}
          >
            {node.label}
          </a>
        );
    }
  });
}

function inline(text: string): ReactNode {
  return renderInline(parseInline(text));
}

interface HeadingProps {
  level: number;
  shown: number;
  text: string;
  first: boolean;
}

function Heading({ level, shown, text, first }: HeadingProps) {
  const style: CSSProperties = {
    margin: first ? '0 0 0.5em' : '1.25em 0 0.5em',
    fontSize: HEADING_SIZE[level - 1] ?? '0.9375rem',
    fontWeight: 700,
    color: 'var(--color-text-primary)',
  };
  if (shown > 6) {
    return (
      <p role="heading" aria-level={shown} style={style}>
        {inline(text)}
      </p>
    );
  }
  const Tag = `h${shown}` as 'h1';
  return <Tag style={style}>{inline(text)}</Tag>;
}

function renderBlock(block: Block, index: number, headingLevel: number): ReactNode {
  switch (block.kind) {
    case 'heading':
      return (
        <Heading
          key={index}
          level={block.level}
          shown={headingLevel + block.level - 1}
          text={block.text}
          first={index === 0}
        />
      );
    case 'paragraph':
      return (
        <p key={index} style={{ margin: '0 0 0.75em' }}>
          {inline(block.text)}
        </p>
      );
    case 'rule':
      return (
        <hr
          key={index}
          style={{
            border: 'none',
            borderTop: '1px solid var(--color-border-primary)',
            margin: '1em 0',
          }}
        />
      );
    case 'list': {
      const items = block.items.map((item, itemIndex) => (
        <li key={itemIndex} style={{ marginBottom: '0.25em' }}>
          {inline(item)}
        </li>
      ));
      const style: CSSProperties = { margin: '0 0 0.75em', paddingLeft: '1.5em' };
      return block.ordered ? (
        <ol key={index} style={style}>
          {items}
        </ol>
      ) : (
        <ul key={index} style={style}>
          {items}
        </ul>
      );
    }
    case 'verbatim':
      return (
        <pre
          key={index}
          style={{
            margin: '0 0 0.75em',
            padding: '0.75rem',
            borderRadius: 'var(--radius-md)',
            background: 'var(--color-bg-secondary)',
            fontSize: '0.75rem',
            whiteSpace: 'pre-wrap',
            overflowWrap: 'anywhere',
          }}
        >
          {block.text}
        </pre>
      );
  }
}

/** Markdown text shown as elements; no text of it is ever read as HTML. */
export function MarkdownView({ source, headingLevel = 2 }: MarkdownViewProps) {
  return (
    <div className="markdown" style={{ userSelect: 'text' }}>
      {parseMarkdown(source).map((block, index) => renderBlock(block, index, headingLevel))}
    </div>
  );
}
