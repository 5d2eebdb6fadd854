// A bridge for the development server: the start-up handshake with the
// agreement, and empty history. Reload with ?backend=down to see the page
// without a backend, ?storage=fail for a storage that cannot be opened, or
// ?agreement=accepted to start past the agreement.
import { legalDocumentsVersion } from '../docs/legalDocuments';
import { installFakeBridge, nativeFailure, removeBridge } from './fakeBridge';

const ACCEPTED_KEY = 'morvek-dev-accepted';

export function installDevBridge(): void {
  const params = new URLSearchParams(window.location.search);
  if (params.get('backend') === 'down') {
    removeBridge();
    return;
  }
  const storagePath = '/home/dev/.morvek/data';
  installFakeBridge({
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
    list_workbooks: () => [],
    get_capture_errors: () => ({ revision: 0, errors: [], omitted: false }),
    'plugin:dialog|open': () => null,
    'plugin:dialog|save': () => null,
    'plugin:shell|open': (args) => {
      window.open(String(args.path), '_blank', 'noopener,noreferrer');
      return null;
    },
  });
}
