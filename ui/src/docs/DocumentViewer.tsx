import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { keyOf } from '../keyboard/keys';
import { MarkdownView } from './MarkdownView';

export interface ViewerDocument {
  id: string;
  /** The tab's text. */
  title: string;
  markdown: string;
}

export interface DocumentViewerProps {
  documents: ViewerDocument[];
  /** The accessible name of the tab list. */
  label: string;
  idPrefix: string;
  height?: string;
  initialId?: string;
  headingLevel?: number;
}

export function DocumentViewer({
  documents,
  label,
  idPrefix,
  height = 'min(52vh, 30rem)',
  initialId,
  headingLevel,
}: DocumentViewerProps) {
  const [selectedId, setSelectedId] = useState(
    () => documents.find((d) => d.id === initialId)?.id ?? documents[0]?.id,
  );
  const selectedIndex = Math.max(
    0,
    documents.findIndex((d) => d.id === selectedId),
  );
  const selected = documents[selectedIndex];
  const panelRef = useRef<HTMLDivElement>(null);
  const tabRefs = useRef(new Map<string, HTMLButtonElement>());

  useEffect(() => {
    if (panelRef.current) panelRef.current.scrollTop = 0;
  }, [selected?.id]);

  const tabId = (id: string) => `${idPrefix}-tab-${id}`;

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const count = documents.length;
    if (count === 0) return;
    let next: number;
    switch (keyOf(event)) {
      case 'ArrowRight':
        next = (selectedIndex + 1) % count;
        break;
      case 'ArrowLeft':
        next = (selectedIndex - 1 + count) % count;
        break;
      case 'Home':
        next = 0;
        break;
      case 'End':
        next = count - 1;
        break;
      default:
        return;
    }
    event.preventDefault();
    const target = documents[next]!;
    setSelectedId(target.id);
    tabRefs.current.get(target.id)?.focus();
  };

  // A column whose panel may shrink below its height (down to a few lines)
  // when the viewer stands in a column of fixed height, such as the agreement
  // card in a short window; elsewhere the panel keeps its height.
  return (
    <div style={{ display: 'flex', flexDirection: 'column', minHeight: 0 }}>
      <div
        role="tablist"
        aria-label={label}
        onKeyDown={onKeyDown}
        style={{
          display: 'flex',
          flex: 'none',
          flexWrap: 'wrap',
          gap: '0.25rem',
          marginBottom: '0.75rem',
        }}
      >
        {documents.map((document) => {
          const isSelected = document.id === selected?.id;
          return (
            <button
              key={document.id}
              ref={(element) => {
                if (element) tabRefs.current.set(document.id, element);
                else tabRefs.current.delete(document.id);
              }}
              type="button"
              role="tab"
              id={tabId(document.id)}
              className="doc-tab"
              aria-selected={isSelected}
              aria-controls={`${idPrefix}-document`}
              tabIndex={isSelected ? 0 : -1}
              onClick={() => setSelectedId(document.id)}
              style={{
                flex: '1 1 7rem',
                padding: '0.4rem 0.75rem',
                border: '1px solid var(--color-border-primary)',
                borderRadius: 'var(--radius-md)',
                background: isSelected ? 'var(--color-bg-elevated)' : 'var(--color-bg-secondary)',
                boxShadow: isSelected ? 'var(--shadow-sm)' : 'none',
                color: isSelected ? 'var(--color-text-primary)' : 'var(--color-text-secondary)',
                font: 'inherit',
                fontSize: '0.8125rem',
                fontWeight: isSelected ? 700 : 500,
                cursor: 'pointer',
              }}
            >
              {document.title}
            </button>
          );
        })}
      </div>
      {selected && (
        <div
          ref={panelRef}
          role="tabpanel"
          id={`${idPrefix}-document`}
          className="doc-panel scrollbar-thin"
          aria-labelledby={tabId(selected.id)}
          tabIndex={0}
          style={{
            height,
            minHeight: '6rem',
            overflowY: 'auto',
            padding: '1rem 1.25rem',
            border: '1px solid var(--color-border-primary)',
            borderRadius: 'var(--radius-md)',
            background: 'var(--color-bg-elevated)',
            fontSize: '0.875rem',
          }}
        >
          <MarkdownView source={selected.markdown} headingLevel={headingLevel} />
        </div>
      )}
    </div>
  );
}
