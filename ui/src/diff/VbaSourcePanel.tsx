// The VBA modules whose source changed. An entry's source is put on screen
// only while the entry is open.
import { useState } from 'react';
import { PagedList } from '../components/PagedList';
import { vbaChangeType, type VbaModuleChange } from './diffReport';

function SourcePane({
  module,
  heading,
  code,
}: {
  module: string;
  heading: string;
  code: string | null;
}) {
  let body;
  if (code === null) body = <p className="diff-empty">Module absent</p>;
  else if (code === '') body = <p className="diff-empty">(Empty source)</p>;
  else
    body = (
      <pre
        className="cell-formula"
        tabIndex={0}
        aria-label={`${module}: ${heading}`}
        style={{
          maxHeight: '24rem',
          overflow: 'auto',
          whiteSpace: 'pre-wrap',
          overflowWrap: 'anywhere',
          margin: 0,
        }}
      >
        {code}
      </pre>
    );
  return (
    <div style={{ flex: '1 1 0', minWidth: 0 }}>
      <h4 style={{ margin: '0 0 .5rem' }}>{heading}</h4>
      {body}
    </div>
  );
}

function VbaEntry({ change }: { change: VbaModuleChange }) {
  const [open, setOpen] = useState(false);
  return (
    <details open={open} onToggle={(event) => setOpen(event.currentTarget.open)}>
      <summary>{`${change.name} — ${vbaChangeType(change)}`}</summary>
      {open && (
        <div style={{ display: 'flex', gap: '1rem', flexWrap: 'wrap', marginTop: '.5rem' }}>
          <SourcePane module={change.name} heading="Previous source" code={change.old_code} />
          <SourcePane module={change.name} heading="New source" code={change.new_code} />
        </div>
      )}
    </details>
  );
}

export function VbaSourcePanel({ changes }: { changes: readonly VbaModuleChange[] }) {
  const n = changes.length;
  return (
    <section className="diff-panel" aria-label="VBA source comparison">
      <h3 style={{ marginTop: 0 }}>VBA source</h3>
      <p>{`${n} VBA module source ${n === 1 ? 'change' : 'changes'}.`}</p>
      <p>
        Compares stored source text only. Project references, forms, signatures and compiled VBA are
        not compared. Macros are never executed.
      </p>
      <PagedList
        items={changes}
        label="VBA module changes"
        renderPage={(page, start) =>
          page.map((change, i) => <VbaEntry key={start + i} change={change} />)
        }
      />
    </section>
  );
}
