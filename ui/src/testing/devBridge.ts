// A bridge for the development server: the start-up handshake with the
// agreement, and a small history held in memory. Reload with ?backend=down
// to see the page without a backend, ?storage=fail for a storage that cannot
// be opened, ?agreement=accepted to start past the agreement, ?history=empty
// for no history, ?snapshots=20000 for one more workbook with that many, or
// ?capture=fail for a background capture that fails 3 s after start.
import { legalDocumentsVersion } from '../docs/legalDocuments';
import { nativeFailure, removeBridge } from './fakeBridge';
import { installFakeHistory } from './fakeHistory';
import { fakeSettingsHandlers } from './fakeSettings';

const DAY = 86_400;

function seedHistory(history: ReturnType<typeof installFakeHistory>, params: URLSearchParams) {
  if (params.get('history') === 'empty') return;
  const now = Math.floor(Date.now() / 1000);
  history.addWorkbook('/home/dev/Documents/Quarterly budget.xlsx', [
    { timestamp: now - 9 * DAY, message: 'First draft' },
    { timestamp: now - 3 * DAY, message: 'Added Q3 forecast', state: 'archived' },
    { timestamp: now - 2 * 3600, message: 'Fixed totals on Summary' },
  ]);
  history.addWorkbook('/home/dev/Documents/<img src=x onerror=alert(1)>.xlsm', [
    { timestamp: now - 5 * DAY, message: '<b>not bold</b> & "quoted"' },
  ]);
  history.addWorkbook('Inventory-2019', [{ timestamp: now - 400 * DAY }]);
  const count = Number(params.get('snapshots'));
  if (Number.isInteger(count) && count > 0) {
    history.addWorkbook(
      '/home/dev/Documents/Big ledger.xlsx',
      Array.from({ length: count }, (_, i) => ({
        timestamp: now - (count - i) * 60,
        message: `Snapshot ${i + 1}`,
      })),
    );
  }
}

const ACCEPTED_KEY = 'morvek-dev-accepted';

export function installDevBridge(): void {
  const params = new URLSearchParams(window.location.search);
  if (params.get('backend') === 'down') {
    removeBridge();
    return;
  }
  const storagePath = '/home/dev/.morvek/data';
  // The settings, storage and diagnostics commands keep their own record; the
  // history's dialogs (prompts) answer for them too.
  const settingsCommands = Object.fromEntries(
    Object.entries(
      fakeSettingsHandlers({
        settings: { storage_location: storagePath },
        preview: (retention) =>
          retention.keep === 'all'
            ? { snapshots: 0, workbooks: 0 }
            : { snapshots: 2, workbooks: 1 },
      }).handlers,
    ).filter(([command]) => !command.startsWith('plugin:dialog|')),
  );
  const history = installFakeHistory(
    {
      openDialog: () => window.prompt('Workbook to capture (full path)') || null,
      saveDialog: (options) =>
        window.prompt('Save the recovery copy as', String(options.defaultPath ?? '')) || null,
    },
    {
      ...settingsCommands,
      initialize_app: () => {
        const current = legalDocumentsVersion();
        if (params.get('agreement') === 'accepted')
          window.sessionStorage.setItem(ACCEPTED_KEY, current);
        if (window.sessionStorage.getItem(ACCEPTED_KEY) !== current) {
          return {
            ready: false,
            storage_path: storagePath,
            error: null,
            agreement_required: current,
          };
        }
        if (params.get('storage') === 'fail') {
          return {
            ready: false,
            storage_path: storagePath,
            error: 'Storage is in use by another MORVEK window',
            agreement_required: null,
          };
        }
        return { ready: true, storage_path: storagePath, error: null, agreement_required: null };
      },
      accept_agreement: (args) => {
        if (args.version !== legalDocumentsVersion()) {
          nativeFailure(
            'These documents have changed. Close MORVEK, reopen it and review the current versions.',
          );
        }
        window.sessionStorage.setItem(ACCEPTED_KEY, String(args.version));
        return null;
      },
      decline_agreement: () => {
        document.body.textContent = 'MORVEK has closed.';
        return null;
      },
      'plugin:shell|open': (args) => {
        window.open(String(args.path), '_blank', 'noopener,noreferrer');
        return null;
      },
    },
  );
  seedHistory(history, params);
  if (params.get('capture') === 'fail') {
    window.setTimeout(
      () => history.recordCaptureError('Failed to read workbook: /home/dev/Documents/Moved.xlsx'),
      3000,
    );
  }
}
