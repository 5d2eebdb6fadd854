import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it } from 'vitest';
import { App } from './App';
import { legalDocumentsVersion } from './docs/legalDocuments';
import { installFakeBridge } from './testing/fakeBridge';

describe('the page', () => {
  it('goes from the agreement through opening storage to the List', async () => {
    let accepted = '';
    const bridge = installFakeBridge({
      initialize_app: () => ({
        ready: accepted === legalDocumentsVersion(),
        storage_path: '/home/ana/.morvek/data',
        error: null,
        agreement_required: accepted ? null : legalDocumentsVersion(),
      }),
      accept_agreement: (args) => {
        accepted = String(args.version);
        return null;
      },
    });
    render(<App />);
    await userEvent.click(await screen.findByRole('button', { name: 'Agree and continue' }));
    expect(await screen.findByRole('navigation', { name: 'Main navigation' })).toBeInTheDocument();
    expect(screen.getByRole('heading', { level: 2, name: 'List' })).toBeInTheDocument();
    expect(document.title).toBe('List — MORVEK');
    expect(bridge.calls.map((call) => call.cmd)).toEqual([
      'initialize_app',
      'accept_agreement',
      'initialize_app',
    ]);
  });

  it('reopens the view of the page’s own address', async () => {
    window.history.replaceState(null, '', '/settings');
    installFakeBridge({
      initialize_app: () => ({
        ready: true,
        storage_path: '/s',
        error: null,
        agreement_required: null,
      }),
    });
    render(<App />);
    expect(await screen.findByRole('heading', { level: 2, name: 'Settings' })).toBeInTheDocument();
  });
});
