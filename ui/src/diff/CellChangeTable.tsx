// The changed cells of one sheet, 100 rows a page, each value shown through
// its number format unless the stored values are asked for.
import { useMemo } from 'react';
import clsx from 'clsx';
import { PagedList } from '../components/PagedList';
import {
  createNumberFormatRenderer,
  type NumberFormatRenderer,
} from '../numberFormat/renderNumberFormat';
import { cellReference, type CellChange, type SheetChanges } from './diffReport';

const MONO = 'cell-formula';

const BADGE_TEXT = { added: 'Added', removed: 'Removed', modified: 'Modified' } as const;

function ValueCell({
  value,
  format,
  showStored,
  render,
}: {
  value: string | null | undefined;
  format: string | null | undefined;
  showStored: boolean;
  render: NumberFormatRenderer;
}) {
  if (value === null || value === undefined) {
    return (
      <td className="cell-value cell-empty">
        <em>(empty)</em>
      </td>
    );
  }
  const rendered = showStored ? null : render(value, format ?? null);
  const asFormatted = rendered !== null && rendered.formatted;
  const text = asFormatted ? rendered.text.trim() : value;
  return (
    <td
      className={clsx('cell-value', text.length <= 24 && 'cell-value-short')}
      title={asFormatted ? `Stored value: ${value}` : undefined}
      style={asFormatted && rendered.color === 'red' ? { color: 'var(--color-danger)' } : undefined}
    >
      {text}
    </td>
  );
}

const nonEmpty = (text: string | null | undefined): text is string =>
  text !== null && text !== undefined && text !== '';

function FormulaCell({ change }: { change: CellChange }) {
  const before = change.old_formula ?? null;
  const after = change.new_formula ?? null;
  if (change.change_type !== 'modified' || before === after) {
    return <td className={MONO}>{after ?? before ?? ''}</td>;
  }
  return (
    <td className={MONO}>
      {nonEmpty(before) && <del title="Previous formula">{before}</del>}
      {nonEmpty(after) && <ins title="New formula">{after}</ins>}
    </td>
  );
}

function FormatCell({ change }: { change: CellChange }) {
  const before = change.old_format ?? null;
  const after = change.new_format ?? null;
  if (change.change_type !== 'modified' || before === after) return <td className="cell-format" />;
  return <td className="cell-format">{`${before ?? 'General'} → ${after ?? 'General'}`}</td>;
}

function CellRows({
  rows,
  sheet,
  showStored,
  render,
}: {
  rows: readonly CellChange[];
  sheet: SheetChanges;
  showStored: boolean;
  render: NumberFormatRenderer;
}) {
  return (
    <div className="cell-changes-frame">
      <div
        className="cell-changes-scroll scrollbar-thin"
        role="region"
        aria-label="Cell changes"
        tabIndex={0}
      >
        <table className="cell-changes">
          <thead>
            <tr>
              <th className="cell-ref">Cell</th>
              <th>Change</th>
              <th>Previous value</th>
              <th>New value</th>
              {sheet.showFormula && <th>Formula</th>}
              {sheet.showFormat && <th>Number format</th>}
            </tr>
          </thead>
          <tbody>
            {rows.map((change) => (
              <tr key={`${change.row}:${change.col}`} className={`change-${change.change_type}`}>
                <td className="cell-ref">{cellReference(change.row, change.col)}</td>
                <td>
                  <span className={`change-badge change-${change.change_type}`}>
                    {BADGE_TEXT[change.change_type]}
                  </span>
                </td>
                <ValueCell
                  value={change.old_value}
                  format={change.old_format}
                  showStored={showStored}
                  render={render}
                />
                <ValueCell
                  value={change.new_value}
                  format={change.new_format}
                  showStored={showStored}
                  render={render}
                />
                {sheet.showFormula && <FormulaCell change={change} />}
                {sheet.showFormat && <FormatCell change={change} />}
              </tr>
            ))}
          </tbody>
        </table>
      </div>
    </div>
  );
}

export function CellChangeTable({
  sheet,
  showStored,
}: {
  sheet: SheetChanges;
  showStored: boolean;
}) {
  // Each format code is read once for the sheet, not once per shown value.
  const render = useMemo(() => createNumberFormatRenderer(), []);
  return (
    <PagedList
      items={sheet.cells}
      label="Cell changes"
      renderPage={(rows) => (
        <CellRows rows={rows} sheet={sheet} showStored={showStored} render={render} />
      )}
    />
  );
}
