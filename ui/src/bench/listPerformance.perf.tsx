// How long the List takes, in jsdom, to show the first page of a workbook
// with 20,000 snapshots when its section is expanded, and to select all of
// them with the section's checkbox. Each figure runs from the click to the
// moment the result is in the document, including the fake bridge's JSON
// round trip of the 20,000 records. The page is rendered as the built page
// renders it (React's production build, no test act() wrapping), so run this
// with NODE_ENV=production, as `npm run bench:list` does. The figures are
// printed, never asserted: jsdom is not the application's window.
import { createRoot } from 'react-dom/client';
import { MemoryRouter } from 'react-router';
import { afterAll, describe, expect, it } from 'vitest';
import { SnapshotDataProvider } from '../history/SnapshotDataProvider';
import { installFakeHistory, workbookKey } from '../testing/fakeHistory';
import { ListView } from '../views/ListView';

const SNAPSHOTS = 20_000;
const ROUNDS = 9;
const T = 1_795_000_000;
const BIG = workbookKey('/home/ana/Ledger.xlsx');

const figures: Record<string, number[]> = { expand: [], 'select all': [], 'unselect all': [] };

function nodeEnv(): string | undefined {
  return (globalThis as { process?: { env: Record<string, string | undefined> } }).process?.env
    .NODE_ENV;
}

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)]!;
}

/** Resolves once `done` holds, checking after every change of the document. */
function until(done: () => boolean): Promise<void> {
  return new Promise((resolve, reject) => {
    if (done()) {
      resolve();
      return;
    }
    const timer = setTimeout(() => {
      observer.disconnect();
      reject(new Error('The List did not get there within 60 s.'));
    }, 60_000);
    const observer = new MutationObserver(() => {
      if (!done()) return;
      observer.disconnect();
      clearTimeout(timer);
      resolve();
    });
    observer.observe(document.body, {
      subtree: true,
      childList: true,
      attributes: true,
      characterData: true,
    });
  });
}

async function timed(name: string, click: () => void, done: () => boolean): Promise<void> {
  const start = performance.now();
  click();
  await until(done);
  figures[name]!.push(performance.now() - start);
}

afterAll(() => {
  const rows = Object.entries(figures).map(
    ([name, values]) =>
      `  ${name.padEnd(13)} median ${median(values).toFixed(1).padStart(6)} ms, max ${Math.max(
        ...values,
      )
        .toFixed(1)
        .padStart(6)} ms   (${values.map((value) => value.toFixed(1)).join(', ')})`,
  );
  console.log(
    [
      `List with ${SNAPSHOTS.toLocaleString('en-US')} snapshots, jsdom, React ${
        nodeEnv() === 'production' ? 'production' : 'development'
      } build, ${ROUNDS} runs:`,
      ...rows,
    ].join('\n'),
  );
});

describe('the List with 20,000 snapshots', () => {
  it('expands to its first page and selects all of them', async () => {
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = false;
    const history = installFakeHistory();
    // A newer small workbook is the one the first load opens.
    history.addWorkbook('/home/ana/Small.xlsx', [{ timestamp: T + SNAPSHOTS * 60 }]);
    history.addWorkbook(
      '/home/ana/Ledger.xlsx',
      Array.from({ length: SNAPSHOTS }, (_, i) => ({
        timestamp: T + i * 60,
        message: `Snapshot ${i + 1}`,
      })),
    );
    const container = document.createElement('div');
    document.body.append(container);
    const root = createRoot(container);
    root.render(
      <MemoryRouter>
        <SnapshotDataProvider>
          <main className="app-main">
            <ListView />
          </main>
        </SnapshotDataProvider>
      </MemoryRouter>,
    );
    await until(() => container.querySelectorAll('.snapshot-card').length === 1);

    const selectAll = container.querySelector<HTMLInputElement>(
      `input.workbook-select-all[data-workbook-id="${BIG}"]`,
    )!;
    const expandButton = selectAll
      .closest('.workbook-header')!
      .querySelector<HTMLButtonElement>('.accordion-header')!;
    const bigRows = () =>
      container.querySelectorAll(`input[data-list-nav="snapshot"][data-workbook-id="${BIG}"]`);

    for (let round = 0; round < ROUNDS; round += 1) {
      await timed(
        'expand',
        () => expandButton.click(),
        () => bigRows().length === 100,
      );
      await timed(
        'select all',
        () => selectAll.click(),
        () => selectAll.checked,
      );
      expect([...bigRows()].every((box) => (box as HTMLInputElement).checked)).toBe(true);
      await timed(
        'unselect all',
        () => selectAll.click(),
        () => !selectAll.checked,
      );
      expandButton.click();
      await until(() => bigRows().length === 0);
    }
    root.unmount();
    container.remove();
  });
});
