import { useState } from 'react';
import { Modal } from '../components/Modal';
import { KeysDisplay } from './KeysDisplay';
import type { ShortcutEntry } from './shortcutTable';

export interface ShortcutOverlayProps {
  entries: Omit<ShortcutEntry, 'scope'>[];
  categories: readonly string[];
  columns?: string[][];
  isOpen: boolean;
  onClose: () => void;
  highlightedId?: string | null;
}

interface Group {
  category: string;
  entries: Omit<ShortcutEntry, 'scope'>[];
}

export function ShortcutOverlay(props: ShortcutOverlayProps) {
  return (
    <Modal
      isOpen={props.isOpen}
      onClose={props.onClose}
      title="Keyboard Shortcuts"
      size={props.columns ? 'lg' : 'md'}
    >
      {/* Mounted only while open, so the search starts empty on every opening. */}
      <OverlayBody {...props} />
    </Modal>
  );
}

function OverlayBody({ entries, categories, columns, highlightedId }: ShortcutOverlayProps) {
  const [query, setQuery] = useState('');
  const needle = query.toLowerCase();
  const matching = needle
    ? entries.filter((entry) =>
        [entry.label, entry.keys, entry.category].some((text) =>
          text.toLowerCase().includes(needle),
        ),
      )
    : entries;

  const groups = new Map<string, Group>();
  for (const category of categories) {
    const inCategory = matching.filter((entry) => entry.category === category);
    if (inCategory.length > 0) groups.set(category, { category, entries: inCategory });
  }

  let laidOut: Group[][];
  if (columns && columns.length > 0) {
    const named = new Set(columns.flat());
    laidOut = columns.map((column, index) => {
      const own = column.flatMap((category) => groups.get(category) ?? []);
      if (index < columns.length - 1) return own;
      const unnamed = [...groups.values()].filter((group) => !named.has(group.category));
      return [...own, ...unnamed];
    });
  } else {
    laidOut = [[...groups.values()]];
  }
  laidOut = laidOut.filter((column) => column.length > 0);

  return (
    <div>
      <input
        type="search"
        aria-label="Search shortcuts"
        placeholder="Search shortcuts..."
        value={query}
        onChange={(event) => setQuery(event.target.value)}
        autoComplete="off"
        spellCheck={false}
        style={{
          width: '100%',
          marginBottom: '1rem',
          padding: '0.5rem 0.75rem',
          border: '1px solid var(--color-border-primary)',
          borderRadius: 'var(--radius-md)',
          background: 'var(--color-bg-base)',
          color: 'var(--color-text-primary)',
          font: 'inherit',
          fontSize: '0.875rem',
        }}
      />
      {laidOut.length === 0 ? (
        <p style={{ margin: 0, color: 'var(--color-text-secondary)' }}>
          No shortcuts match your search.
        </p>
      ) : (
        <div
          style={{
            display: 'grid',
            gridTemplateColumns: 'repeat(auto-fit, minmax(min(19rem, 100%), 1fr))',
            gap: '2rem',
          }}
        >
          {laidOut.map((column, index) => (
            <div key={index}>
              {column.map((group) => (
                <ShortcutGroup key={group.category} group={group} highlightedId={highlightedId} />
              ))}
            </div>
          ))}
        </div>
      )}
    </div>
  );
}

function ShortcutGroup({ group, highlightedId }: { group: Group; highlightedId?: string | null }) {
  const headingId = `shortcut-group-${group.category.toLowerCase()}`;
  return (
    <section aria-labelledby={headingId} style={{ marginBottom: '1.25rem' }}>
      <h4
        id={headingId}
        style={{
          margin: '0 0 0.5rem',
          fontSize: '0.6875rem',
          fontWeight: 600,
          letterSpacing: '0.06em',
          textTransform: 'uppercase',
          color: 'var(--color-text-tertiary)',
        }}
      >
        {group.category}
      </h4>
      <ul style={{ listStyle: 'none', margin: 0, padding: 0 }}>
        {group.entries.map((entry) => (
          <li
            key={`${entry.id}-${entry.keys}`}
            data-highlighted={entry.id === highlightedId || undefined}
            style={{
              display: 'flex',
              alignItems: 'center',
              justifyContent: 'space-between',
              gap: '1rem',
              padding: '0.3rem 0.5rem',
              borderRadius: 'var(--radius-sm)',
              background: entry.id === highlightedId ? 'var(--color-diff-added-bg)' : undefined,
            }}
          >
            <span style={{ flex: '1 0 7rem' }}>{entry.label}</span>
            <KeysDisplay keys={entry.keys} />
          </li>
        ))}
      </ul>
    </section>
  );
}
