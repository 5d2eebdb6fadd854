import { act, render } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { BACKEND_UNAVAILABLE } from './bridge';
import { deferred, installFakeBridge } from './testing/fakeBridge';
import { useBackendEvent } from './useBackendEvent';

function Listener({
  onEvent,
  onError,
}: {
  onEvent: (p: unknown) => void;
  onError?: (f: unknown) => void;
}) {
  useBackendEvent('snapshots-updated', (event) => onEvent(event.payload), { onError });
  return null;
}

const settle = () => act(async () => {});

describe('useBackendEvent', () => {
  it('delivers events while shown and unsubscribes when the screen goes away', async () => {
    const bridge = installFakeBridge();
    const onEvent = vi.fn();
    const { unmount } = render(<Listener onEvent={onEvent} />);
    await settle();
    bridge.emit('snapshots-updated', { n: 1 });
    expect(onEvent).toHaveBeenCalledWith({ n: 1 });

    unmount();
    await settle();
    expect(bridge.listenerCount('snapshots-updated')).toBe(0);
    bridge.emit('snapshots-updated', { n: 2 });
    expect(onEvent).toHaveBeenCalledTimes(1);
  });

  it('unsubscribes a subscription that completes after the screen went away', async () => {
    const registered = deferred<number>();
    const bridge = installFakeBridge({ 'plugin:event|listen': () => registered.promise });
    const onEvent = vi.fn();
    const { unmount } = render(<Listener onEvent={onEvent} />);
    unmount();
    registered.resolve(1);
    await settle();
    expect(bridge.callsOf('plugin:event|unlisten')).toHaveLength(1);
    bridge.dispatchEvent?.('snapshots-updated', 'null');
    expect(onEvent).not.toHaveBeenCalled();
  });

  it('tells the screen when there is no backend to listen to', async () => {
    const onError = vi.fn();
    render(<Listener onEvent={() => {}} onError={onError} />);
    await settle();
    expect(onError).toHaveBeenCalledWith(new Error(BACKEND_UNAVAILABLE));
  });
});
