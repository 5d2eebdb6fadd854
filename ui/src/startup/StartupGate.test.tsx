import { act, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { BACKEND_UNAVAILABLE } from '../bridge';
import { legalDocumentsVersion } from '../docs/legalDocuments';
import {
  deferred,
  installFakeBridge,
  nativeFailure,
  type FakeHandler,
} from '../testing/fakeBridge';
import { THEME_STORAGE_KEY } from '../theme';
import { StartupGate } from './StartupGate';

const VERSION = legalDocumentsVersion();
const PATH = '/home/ana/.morvek/data';

const status = (fields: Record<string, unknown>) => ({
  ready: false,
  storage_path: PATH,
  error: null,
  agreement_required: null,
  ...fields,
});

function renderGate() {
  return render(
    <StartupGate>
      <p>The application</p>
    </StartupGate>,
  );
}

/** Answers each `initialize_app` call with the next reply of the list. */
function replies(...answers: FakeHandler[]): FakeHandler {
  let call = 0;
  return (args) => answers[Math.min(call++, answers.length - 1)]!(args);
}

const HINTS = [
  'If another MORVEK window is using this storage, close that window and retry.',
  'Check that the storage drive is connected and your account can read and write the folder.',
  'If the error reports damaged history, preserve a copy of the entire storage folder before attempting recovery. Do not delete or reset its files.',
];

describe('StartupGate', () => {
  it('opens the application once storage is ready', async () => {
    const bridge = installFakeBridge({ initialize_app: () => status({ ready: true }) });
    renderGate();
    expect(screen.getByRole('heading', { name: 'Opening MORVEK history' })).toBeInTheDocument();
    expect(screen.getByRole('status')).toHaveTextContent('Opening your snapshot storage...');
    expect(screen.getByRole('button', { name: 'Opening...' })).toBeDisabled();
    expect(await screen.findByText('The application')).toBeInTheDocument();
    expect(bridge.callsOf('initialize_app')).toEqual([{}]);
  });

  it('explains a storage failure with the location, the hints and Retry', async () => {
    installFakeBridge({
      initialize_app: () => status({ error: 'Storage is locked by another MORVEK window' }),
    });
    renderGate();
    expect(
      await screen.findByRole('heading', { name: 'MORVEK could not open storage' }),
    ).toBeInTheDocument();
    expect(screen.getByRole('alert')).toHaveTextContent(
      'Storage is locked by another MORVEK window',
    );
    expect(screen.getByText(PATH)).toBeInTheDocument();
    expect(screen.getByText(/Storage location/)).toBeInTheDocument();
    expect(
      within(screen.getByRole('list'))
        .getAllByRole('listitem')
        .map((item) => item.textContent),
    ).toEqual(HINTS);
    expect(
      screen.getByText('Snapshot capture is unavailable until storage opens successfully.'),
    ).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Retry' })).toBeEnabled();
    expect(screen.queryByRole('status')).not.toBeInTheDocument();
  });

  it.each([
    [
      'a ready flag that is text',
      { ready: 'true' },
      'The desktop backend returned an invalid startup response. Close MORVEK and reopen it.',
    ],
    [
      'no object at all',
      null,
      'The desktop backend returned an invalid startup response. Close MORVEK and reopen it.',
    ],
    ['not ready, no agreement and no error', { error: null }, 'Storage could not be opened.'],
    ['not ready with an empty error', { error: '' }, 'Storage could not be opened.'],
  ])('reports %s', async (_case, fields, text) => {
    installFakeBridge({ initialize_app: () => (fields === null ? null : status(fields)) });
    renderGate();
    expect(await screen.findByRole('alert')).toHaveTextContent(text);
  });

  it.each([
    [
      'a native failure',
      () => nativeFailure('Cannot locate your home directory.'),
      'Cannot locate your home directory.',
    ],
    ['a missing backend', null, BACKEND_UNAVAILABLE],
  ])('shows %s by its message alone', async (_case, handler, text) => {
    if (handler) installFakeBridge({ initialize_app: handler });
    renderGate();
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toBe(text);
  });

  it('shows the agreement rather than an error when agreement is required', async () => {
    installFakeBridge({
      initialize_app: () => status({ agreement_required: VERSION, error: 'ignored' }),
    });
    renderGate();
    expect(await screen.findByRole('heading', { name: 'Before you start' })).toBeInTheDocument();
    expect(screen.queryByText('ignored')).not.toBeInTheDocument();
    expect(screen.getByRole('tablist', { name: 'Legal documents' })).toBeInTheDocument();
  });

  it('gives up after 15 seconds, ignores the late answer, and asks again on Retry', async () => {
    vi.useFakeTimers();
    const first = deferred<unknown>();
    const bridge = installFakeBridge({
      initialize_app: replies(
        () => first.promise,
        () => status({ ready: true }),
      ),
    });
    renderGate();
    await act(() => vi.advanceTimersByTimeAsync(14_999));
    expect(screen.getByRole('heading', { name: 'Opening MORVEK history' })).toBeInTheDocument();
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(screen.getByRole('alert')).toHaveTextContent(
      'Opening storage is taking longer than expected. Check that the storage drive is available, then retry. Initialization may still be running.',
    );

    first.resolve(status({ ready: true }));
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(screen.queryByText('The application')).not.toBeInTheDocument();
    expect(
      screen.getByRole('heading', { name: 'MORVEK could not open storage' }),
    ).toBeInTheDocument();

    vi.useRealTimers();
    await userEvent.click(screen.getByRole('button', { name: 'Retry' }));
    expect(await screen.findByText('The application')).toBeInTheDocument();
    expect(bridge.callsOf('initialize_app')).toHaveLength(2);
  });

  it('retries after a failure and keeps the earlier storage location while opening', async () => {
    const second = deferred<unknown>();
    installFakeBridge({
      initialize_app: replies(
        () => status({ error: 'Storage folder is damaged' }),
        () => second.promise,
      ),
    });
    renderGate();
    await userEvent.click(await screen.findByRole('button', { name: 'Retry' }));
    expect(screen.getByRole('heading', { name: 'Opening MORVEK history' })).toBeInTheDocument();
    expect(screen.queryByRole('alert')).not.toBeInTheDocument();
    expect(screen.getByText(PATH)).toBeInTheDocument();
    second.resolve(status({ ready: true }));
    expect(await screen.findByText('The application')).toBeInTheDocument();
  });

  it('starts following the theme preference', () => {
    window.localStorage.setItem(THEME_STORAGE_KEY, 'dark');
    installFakeBridge({ initialize_app: () => new Promise(() => {}) });
    renderGate();
    expect(document.documentElement).toHaveClass('dark');
  });
});

describe('AgreementScreen', () => {
  it('records the agreement with the version unchanged, then opens storage', async () => {
    const accepted = deferred<null>();
    const bridge = installFakeBridge({
      initialize_app: replies(
        () => status({ agreement_required: VERSION }),
        () => new Promise(() => {}),
      ),
      accept_agreement: () => accepted.promise,
    });
    renderGate();
    await screen.findByRole('heading', { name: 'Before you start' });
    expect(
      screen.getByText(/^MORVEK keeps its legal documents here, inside the application\./),
    ).toBeInTheDocument();
    expect(screen.getByText(/^By selecting “Agree and continue” you agree/)).toBeInTheDocument();
    // The order of the text above them: agreeing first, and it is the primary one.
    const [agree, decline] = screen
      .getAllByRole('button')
      .filter((button) => /^(Agree and continue|Decline and quit)$/.test(button.textContent ?? ''));
    expect([agree?.textContent, decline?.textContent]).toEqual([
      'Agree and continue',
      'Decline and quit',
    ]);
    expect(agree).toHaveClass('btn-primary');
    expect(decline).toHaveClass('btn-secondary');

    await userEvent.click(screen.getByRole('button', { name: 'Agree and continue' }));
    expect(screen.getByRole('button', { name: 'Agree and continue' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Decline and quit' })).toBeDisabled();
    expect(bridge.callsOf('accept_agreement')).toEqual([{ version: VERSION }]);

    await act(async () => accepted.resolve(null));
    expect(screen.getByRole('heading', { name: 'Opening MORVEK history' })).toBeInTheDocument();
    expect(screen.getByText(PATH)).toBeInTheDocument();
    expect(bridge.callsOf('initialize_app')).toHaveLength(2);
  });

  it('shows a failed call by its message and enables the buttons again', async () => {
    installFakeBridge({
      initialize_app: () => status({ agreement_required: VERSION }),
      accept_agreement: () =>
        nativeFailure(
          'These documents have changed. Close MORVEK, reopen it and review the current versions.',
        ),
    });
    renderGate();
    await userEvent.click(await screen.findByRole('button', { name: 'Agree and continue' }));
    expect(await screen.findByRole('alert')).toHaveTextContent(
      /^These documents have changed\. Close MORVEK, reopen it and review the current versions\.$/,
    );
    expect(screen.getByRole('button', { name: 'Agree and continue' })).toBeEnabled();
    expect(screen.getByRole('button', { name: 'Decline and quit' })).toBeEnabled();
  });

  it('asks the application to end on decline and waits for that', async () => {
    const bridge = installFakeBridge({
      initialize_app: () => status({ agreement_required: VERSION }),
      decline_agreement: () => null,
    });
    renderGate();
    await userEvent.click(await screen.findByRole('button', { name: 'Decline and quit' }));
    expect(bridge.callsOf('decline_agreement')).toEqual([{}]);
    expect(bridge.callsOf('initialize_app')).toHaveLength(1);
    expect(screen.getByRole('button', { name: 'Agree and continue' })).toBeDisabled();
  });

  it('re-enables the buttons when decline fails', async () => {
    installFakeBridge({
      initialize_app: () => status({ agreement_required: VERSION }),
      decline_agreement: () => nativeFailure('Could not close'),
    });
    renderGate();
    await userEvent.click(await screen.findByRole('button', { name: 'Decline and quit' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('Could not close');
    expect(screen.getByRole('button', { name: 'Decline and quit' })).toBeEnabled();
  });
});
