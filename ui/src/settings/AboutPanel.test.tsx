import { act, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it } from 'vitest';
import { deferred, installFakeBridge, nativeFailure } from '../testing/fakeBridge';
import { installFakeSettings } from '../testing/fakeSettings';
import { renderSettings, settle, tab } from '../testing/renderSettings';
import { DiagnosticsPanel, diagnosticsFileName } from './DiagnosticsPanel';

const EXPORT = 'Export diagnostics…';
const logFolder = () => screen.getByText('Log folder:', { exact: false });

async function openAbout() {
  renderSettings();
  await settle();
  await userEvent.click(tab('About'));
  await settle();
}

describe('the About tab', () => {
  it('names the application with the version the shell reports', async () => {
    const fake = installFakeSettings();
    fake.bridge.on('plugin:app|version', () => '2.4.1');
    await openAbout();
    expect(screen.getByRole('heading', { name: 'About MORVEK' })).toBeInTheDocument();
    expect(screen.getByText('Version:').nextElementSibling).toHaveTextContent(/^2\.4\.1$/);
    expect(screen.getByText('Name:').nextElementSibling).toHaveTextContent(/^MORVEK$/);
    expect(screen.getByText('Description:').nextElementSibling).toHaveTextContent(
      /^Cell-level version control for spreadsheets$/,
    );
  });

  it.each([
    ['fails', () => nativeFailure('No such command')],
    ['answers an empty text', () => ''],
  ])('keeps the declared version when the shell %s', async (_, answer) => {
    const fake = installFakeSettings();
    fake.bridge.on('plugin:app|version', answer);
    await openAbout();
    expect(screen.getByText('Version:').nextElementSibling).toHaveTextContent(/^1\.0\.3$/);
  });

  it('needs no settings, and links to the documentation and support without opener', async () => {
    const fake = installFakeSettings();
    fake.bridge.on('get_settings', () => new Promise(() => {}));
    await openAbout();
    const links = within(screen.getByRole('region', { name: 'Links' })).getAllByRole('link');
    expect(
      links.map((link) => [link.textContent, link.getAttribute('href'), link.getAttribute('rel')]),
    ).toEqual([
      ['Documentation', 'https://morvek.example/download#installation', 'noopener noreferrer'],
      ['Support', 'https://morvek.example/contact', 'noopener noreferrer'],
      ['Report an Issue', 'https://morvek.example/contact', 'noopener noreferrer'],
    ]);
    expect(links.every((link) => link.getAttribute('target') === '_blank')).toBe(true);
    await userEvent.click(links[1]!);
    expect(fake.bridge.callsOf('plugin:shell|open')).toEqual([
      { path: 'https://morvek.example/contact' },
    ]);
  });

  it('holds the legal documents with the notices, headed at level 5', async () => {
    installFakeSettings();
    await openAbout();
    const legal = screen.getByRole('region', { name: 'Legal documents' });
    expect(
      within(legal)
        .getAllByRole('tab')
        .map((t) => t.textContent),
    ).toEqual([
      'End-User License Agreement',
      'Terms of Service',
      'Privacy Policy',
      'Third-Party Notices',
    ]);
    expect(
      within(legal).getByRole('heading', { level: 5, name: 'End-User License Agreement' }),
    ).toBeInTheDocument();
  });
});

describe('the diagnostics', () => {
  it.each([
    [{ log_directory: '/home/ana/.morvek/logs', error: null }, '/home/ana/.morvek/logs'],
    [
      { log_directory: null, error: 'File logging is off: disk full' },
      'File logging is off: disk full',
    ],
    [{ log_directory: null, error: null }, 'Unavailable'],
    [null, 'Log details are unavailable.'],
  ])('with the info %j show the log folder as %j', async (info, shown) => {
    installFakeBridge({ get_diagnostics_info: () => info });
    render(<DiagnosticsPanel />);
    await settle();
    expect(logFolder()).toHaveTextContent(`Log folder: ${shown}`);
  });

  it('shows a failure to read the info in its place, and still exports', async () => {
    const bridge = installFakeBridge({
      get_diagnostics_info: () => nativeFailure('Diagnostics state missing'),
      'plugin:dialog|save': () => '/tmp/d.zip',
      export_diagnostics: (args) => args.destination,
    });
    render(<DiagnosticsPanel />);
    await settle();
    expect(within(logFolder()).getByRole('alert')).toHaveTextContent('Diagnostics state missing');
    await userEvent.click(screen.getByRole('button', { name: EXPORT }));
    await settle();
    expect(bridge.callsOf('export_diagnostics')).toEqual([{ destination: '/tmp/d.zip' }]);
  });

  it('shows "Loading…" until the info arrives', async () => {
    const info = deferred<unknown>();
    installFakeBridge({ get_diagnostics_info: () => info.promise });
    render(<DiagnosticsPanel />);
    expect(logFolder()).toHaveTextContent('Log folder: Loading…');
    await act(async () => info.resolve({ log_directory: '/logs', error: null }));
    expect(logFolder()).toHaveTextContent('Log folder: /logs');
  });

  it('exports through the save dialog to the chosen place', async () => {
    const now = new Date('2026-03-04T22:30:00Z');
    const bridge = installFakeBridge({
      get_diagnostics_info: () => ({ log_directory: '/logs', error: null }),
      'plugin:dialog|save': () => '/home/ana/Desktop/support.zip',
      export_diagnostics: (args) => args.destination,
    });
    render(<DiagnosticsPanel now={() => now} />);
    await settle();
    const exported = deferred<unknown>();
    bridge.on('export_diagnostics', () => exported.promise);
    await userEvent.click(screen.getByRole('button', { name: EXPORT }));
    expect(screen.getByRole('button', { name: 'Exporting…' })).toBeDisabled();
    expect(bridge.callsOf('plugin:dialog|save')).toEqual([
      {
        options: {
          title: 'Save diagnostics',
          defaultPath: 'MORVEK-diagnostics-2026-03-04.zip',
          filters: [{ name: 'Zip archive', extensions: ['zip'] }],
        },
      },
    ]);
    await act(async () => exported.resolve('/home/ana/Desktop/support.zip'));
    expect(screen.getByText('Saved to', { exact: false })).toHaveTextContent(
      'Saved to /home/ana/Desktop/support.zip',
    );
    expect(screen.getByRole('button', { name: EXPORT })).toBeEnabled();
  });

  it('shows nothing when the dialog is cancelled, and the button comes back', async () => {
    const bridge = installFakeBridge({
      get_diagnostics_info: () => ({ log_directory: '/logs', error: null }),
      'plugin:dialog|save': () => null,
    });
    render(<DiagnosticsPanel />);
    await settle();
    await userEvent.click(screen.getByRole('button', { name: EXPORT }));
    await settle();
    expect(bridge.callsOf('export_diagnostics')).toHaveLength(0);
    expect(screen.queryByText('Saved to', { exact: false })).toBeNull();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByRole('button', { name: EXPORT })).toBeEnabled();
  });

  it('shows the native refusal of a second export to the same place, and allows another', async () => {
    const fake = installFakeSettings({ saveDialog: () => '/tmp/d.zip' });
    await openAbout();
    await userEvent.click(screen.getByRole('button', { name: EXPORT }));
    await settle();
    expect(screen.getByText('Saved to', { exact: false })).toHaveTextContent('/tmp/d.zip');
    await userEvent.click(screen.getByRole('button', { name: EXPORT }));
    await settle();
    expect(screen.getByRole('alert')).toHaveTextContent('File already exists: /tmp/d.zip');
    expect(screen.queryByText('Saved to', { exact: false })).toBeNull();
    expect(fake.bridge.callsOf('export_diagnostics')).toHaveLength(2);
    expect(screen.getByRole('button', { name: EXPORT })).toBeEnabled();
  });

  it.each([
    // Shortly after midnight in a zone ahead of UTC the UTC date is still the day before.
    ['2026-03-05T00:30:00+02:00', 'MORVEK-diagnostics-2026-03-04.zip'],
    ['2026-12-31T23:59:59Z', 'MORVEK-diagnostics-2026-12-31.zip'],
    ['2027-01-01T00:00:00Z', 'MORVEK-diagnostics-2027-01-01.zip'],
  ])('names an export at %s %s', (instant, name) => {
    expect(diagnosticsFileName(new Date(instant))).toBe(name);
  });

  it('names an export just after local midnight by the UTC date, still the day before', () => {
    // The tests run in a zone far ahead of UTC (the test runner's TZ), where
    // the local and the UTC dates differ for half the day.
    const justAfterMidnight = new Date(2026, 2, 5, 0, 30);
    expect(justAfterMidnight.getTimezoneOffset()).toBeLessThanOrEqual(-60);
    expect(diagnosticsFileName(justAfterMidnight)).toBe('MORVEK-diagnostics-2026-03-04.zip');
  });
});
