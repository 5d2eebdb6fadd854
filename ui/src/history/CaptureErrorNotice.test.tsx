import { act, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { deferred, installFakeBridge, nativeFailure } from '../testing/fakeBridge';
import { captureErrors, installFakeHistory } from '../testing/fakeHistory';
import { settle } from '../testing/renderHistory';
import { CaptureErrorNotice, readCaptureErrors } from './CaptureErrorNotice';

const UNAVAILABLE = 'Capture error status is unavailable. Retry to check for missed failures.';
const DISMISS_FAILED =
  'Could not dismiss capture errors. They remain available; try Dismiss again.';

const shownErrors = () =>
  within(screen.getByRole('list', { name: 'Capture errors' }))
    .getAllByRole('listitem')
    .map((item) => item.textContent);

async function showNotice() {
  const view = render(<CaptureErrorNotice />);
  await settle();
  return view;
}

describe('CaptureErrorNotice', () => {
  it('shows nothing while no capture has failed', async () => {
    installFakeHistory();
    const { container } = await showNotice();
    expect(container).toBeEmptyDOMElement();
  });

  it('shows failures as they arrive, as plain text, with the advice and Dismiss', async () => {
    const history = installFakeHistory();
    await showNotice();
    act(() =>
      history.recordCaptureError(
        'Failed to read workbook: /home/ana/<img src=x onerror=alert(1)>.xlsx',
      ),
    );
    act(() =>
      history.recordCaptureError(
        'Capture is paused: the drive that holds MORVEK storage has less than 1 GB free.',
      ),
    );

    const notice = screen.getByRole('alert');
    expect(within(notice).getByText('Automatic snapshot was not saved.').tagName).toBe('STRONG');
    expect(shownErrors()).toEqual([
      'Failed to read workbook: /home/ana/<img src=x onerror=alert(1)>.xlsx',
      'Capture is paused: the drive that holds MORVEK storage has less than 1 GB free.',
    ]);
    expect(notice.querySelector('img')).toBeNull();
    expect(screen.getByRole('list', { name: 'Capture errors' })).toHaveAttribute('tabindex', '0');
    expect(notice).toHaveTextContent(
      'Check that the workbook is still at its monitored location and reconnect unavailable drives. Check disk space and permissions, then take a snapshot from List.',
    );
    expect(notice).not.toHaveTextContent('Earlier error messages are omitted');
    expect(within(notice).getByRole('button', { name: 'Dismiss' })).toBeEnabled();
    expect(within(notice).queryByRole('button', { name: 'Retry status' })).toBeNull();
  });

  it('notes that older failures were dropped once there are more than 20', async () => {
    const history = installFakeHistory();
    await showNotice();
    act(() => {
      for (let i = 1; i <= 21; i += 1) history.recordCaptureError(`Failure ${i}`);
    });
    expect(shownErrors()).toHaveLength(20);
    expect(shownErrors()[0]).toBe('Failure 2');
    expect(screen.getByRole('alert')).toHaveTextContent(
      'Earlier error messages are omitted. Showing the latest 20 distinct messages.',
    );
  });

  it('keeps the highest revision, whatever order answers and events come in', async () => {
    const answer = deferred<unknown>();
    const bridge = installFakeBridge({ get_capture_errors: () => answer.promise });
    await showNotice();
    act(() => bridge.emit('snapshot-error', captureErrors(7, ['seventh'])));
    await act(async () => answer.resolve(captureErrors(6, ['sixth'])));
    expect(shownErrors()).toEqual(['seventh']);
    act(() => bridge.emit('snapshot-error', captureErrors(7, ['seventh again'])));
    expect(shownErrors()).toEqual(['seventh']);
    act(() => bridge.emit('snapshot-error', captureErrors(8, ['seventh', 'eighth'])));
    expect(shownErrors()).toEqual(['seventh', 'eighth']);
  });

  it.each([
    ['a negative revision', { revision: -1, errors: ['x'], omitted: false }],
    ['a fractional revision', { revision: 1.5, errors: ['x'], omitted: false }],
    ['a revision past 2^53 - 1', { revision: 2 ** 53, errors: ['x'], omitted: false }],
    ['an error that is a number', { revision: 3, errors: ['x', 42], omitted: false }],
    ['no omitted flag', { revision: 3, errors: ['x'] }],
    ['a list', [3, ['x'], false]],
  ])('refuses a record with %s and says the status is unavailable', async (_case, value) => {
    installFakeBridge({ get_capture_errors: () => value });
    await showNotice();
    const notice = screen.getByRole('alert');
    expect(notice).toHaveTextContent(UNAVAILABLE);
    expect(screen.queryByRole('list')).toBeNull();
    expect(within(notice).getByRole('button', { name: 'Retry status' })).toBeInTheDocument();
    expect(within(notice).queryByRole('button', { name: 'Dismiss' })).toBeNull();
    expect(readCaptureErrors(value)).toBeNull();
  });

  it('dismisses the revision it shows, and hides when the answer is empty', async () => {
    const history = installFakeHistory();
    await showNotice();
    act(() => history.recordCaptureError('first'));
    act(() => history.recordCaptureError('second'));
    await userEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
    await settle();
    expect(history.bridge.callsOf('dismiss_capture_errors')).toEqual([{ through: 2 }]);
    expect(screen.queryByRole('alert')).not.toBeInTheDocument();
  });

  it('shows a failure that arrives while the dismissal is on its way', async () => {
    const history = installFakeHistory();
    const dismissal = deferred<unknown>();
    await showNotice();
    act(() => history.recordCaptureError('first'));
    history.bridge.on('dismiss_capture_errors', () => dismissal.promise);
    await userEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
    const busy = screen.getByRole('button', { name: 'Dismissing...' });
    expect(busy).toBeDisabled();
    act(() => history.recordCaptureError('second'));
    await act(async () => dismissal.resolve(captureErrors(2, [])));
    expect(shownErrors()).toEqual(['first', 'second']);
    expect(screen.getByRole('button', { name: 'Dismiss' })).toBeEnabled();
  });

  it.each([
    ['fails', () => nativeFailure('Capture error state unavailable')],
    ['answers an invalid record', () => ({ revision: 'two' })],
  ])('keeps the errors and offers both buttons when dismissing %s', async (_case, handler) => {
    const history = installFakeHistory();
    await showNotice();
    act(() => history.recordCaptureError('first'));
    history.bridge.on('dismiss_capture_errors', handler);
    await userEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
    await settle();
    const notice = screen.getByRole('alert');
    expect(shownErrors()).toEqual(['first']);
    expect(notice).toHaveTextContent(DISMISS_FAILED);
    expect(within(notice).getByRole('button', { name: 'Dismiss' })).toBeEnabled();
    expect(within(notice).getByRole('button', { name: 'Retry status' })).toBeEnabled();
  });

  it('says the status is unavailable after 10 s, and a retry subscribes and loads again', async () => {
    vi.useFakeTimers();
    const listening = deferred<number>();
    const bridge = installFakeBridge({
      'plugin:event|listen': () => listening.promise,
      get_capture_errors: () => captureErrors(1, ['first']),
    });
    render(<CaptureErrorNotice />);
    await act(() => vi.advanceTimersByTimeAsync(9999));
    expect(screen.queryByRole('alert')).not.toBeInTheDocument();
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(screen.getByRole('alert')).toHaveTextContent(UNAVAILABLE);

    // The late subscription is abandoned: removed at once.
    await act(async () => listening.resolve(41));
    expect(bridge.callsOf('plugin:event|unlisten')).toHaveLength(1);
    expect(bridge.callsOf('get_capture_errors')).toHaveLength(0);

    bridge.on('plugin:event|listen', () => 42);
    await act(async () => screen.getByRole('button', { name: 'Retry status' }).click());
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(shownErrors()).toEqual(['first']);
    expect(screen.getByRole('alert')).not.toHaveTextContent(UNAVAILABLE);
  });

  it('keeps a subscription in place when only the load fails, and hears later failures', async () => {
    const history = installFakeHistory();
    history.bridge.on('get_capture_errors', () => nativeFailure('Capture error state unavailable'));
    await showNotice();
    expect(screen.getByRole('alert')).toHaveTextContent(UNAVAILABLE);
    act(() => history.recordCaptureError('later'));
    expect(shownErrors()).toEqual(['later']);
  });

  it('unsubscribes when it goes away', async () => {
    const history = installFakeHistory();
    const { unmount } = await showNotice();
    expect(history.bridge.listenerCount('snapshot-error')).toBe(1);
    unmount();
    await settle();
    expect(history.bridge.listenerCount('snapshot-error')).toBe(0);
  });
});
