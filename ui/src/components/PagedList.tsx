// A long list shown 100 items at a time, with First, Previous, Next, Last
// and a page-number field. It knows nothing of its items: the owner gives the
// items, a label and the way to show one page. An owner that wants to start
// afresh at page 1 gives the list a new key.
import { useState, type FormEvent, type ReactNode } from 'react';
import { Button } from './Button';

export const PAGE_SIZE = 100;

export interface PagedListProps<T> {
  items: readonly T[];
  /** Names the list, such as "Budget.xlsx snapshots". */
  label: string;
  /** Shows one page; `start` is the index of its first item in `items`. */
  renderPage: (items: readonly T[], start: number) => ReactNode;
}

const grouped = (value: number) => new Intl.NumberFormat().format(value);

export function PagedList<T>({ items, label, renderPage }: PagedListProps<T>) {
  const [chosen, setChosen] = useState(0);
  const pageCount = Math.max(1, Math.ceil(items.length / PAGE_SIZE));
  // The chosen index is kept when the list shrinks, so the page comes back
  // if it grows again; what is shown never lies past the last page.
  const page = Math.min(chosen, pageCount - 1);
  const start = page * PAGE_SIZE;
  const end = Math.min(start + PAGE_SIZE, items.length);

  const [typed, setTyped] = useState(String(page + 1));
  const [typedFor, setTypedFor] = useState(page);
  if (typedFor !== page) {
    setTypedFor(page);
    setTyped(String(page + 1));
  }

  const onSubmit = (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    const wanted = Number(typed);
    if (Number.isInteger(wanted) && wanted >= 1 && wanted <= pageCount) setChosen(wanted - 1);
  };

  const first = page === 0;
  const last = page === pageCount - 1;
  return (
    <>
      {pageCount > 1 && (
        <nav className="items-pagination" aria-label={`${label} pages`}>
          <p aria-live="polite" aria-atomic="true">
            {`${label}: ${grouped(start + 1)}–${grouped(end)} of ${grouped(items.length)}`}
          </p>
          <div className="items-pagination-buttons">
            <Button variant="secondary" size="sm" disabled={first} onClick={() => setChosen(0)}>
              First
            </Button>
            <Button
              variant="secondary"
              size="sm"
              disabled={first}
              onClick={() => setChosen(page - 1)}
            >
              Previous
            </Button>
            <Button
              variant="secondary"
              size="sm"
              disabled={last}
              onClick={() => setChosen(page + 1)}
            >
              Next
            </Button>
            <Button
              variant="secondary"
              size="sm"
              disabled={last}
              onClick={() => setChosen(pageCount - 1)}
            >
              Last
            </Button>
            <form onSubmit={onSubmit}>
              <label>
                Page{' '}
                <input
                  type="number"
                  name="page"
                  min={1}
                  max={pageCount}
                  step={1}
                  required
                  value={typed}
                  onChange={(event) => setTyped(event.target.value)}
                />
              </label>
              <span>of {grouped(pageCount)}</span>
              <Button type="submit" variant="secondary" size="sm">
                Go
              </Button>
            </form>
          </div>
        </nav>
      )}
      {renderPage(items.slice(start, end), start)}
    </>
  );
}
