import { act, fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { Button } from './Button';
import { ConfirmDialog } from './ConfirmDialog';
import { Modal } from './Modal';
import { SnapshotTime } from './SnapshotTime';
import { StatusBar } from './StatusBar';
import { TextInput } from './TextInput';

describe('Button', () => {
  it.each([
    [{ children: 'Close', shortcutHint: 'Esc' }, 'Close (Esc)'],
    [
      { children: 'Take Snapshot', title: 'Capture now', shortcutHint: 'Ctrl+S' },
      'Capture now (Ctrl+S)',
    ],
    [{ children: <span>Icon</span>, shortcutHint: 'V' }, '(V)'],
    [{ children: 'Save', title: 'Save everything' }, 'Save everything'],
  ])('with %o has the tooltip %s', (props, tooltip) => {
    render(<Button {...props} />);
    expect(screen.getByRole('button')).toHaveAttribute('title', tooltip);
  });

  it('has no tooltip without title and hint, and composes its classes', () => {
    render(
      <Button variant="danger" size="sm">
        Delete
      </Button>,
    );
    const button = screen.getByRole('button', { name: 'Delete' });
    expect(button).not.toHaveAttribute('title');
    expect(button).toHaveAttribute('type', 'button');
    expect(button.className).toBe('btn btn-danger btn-sm');
  });

  it('is disabled and busy while loading', async () => {
    const onClick = vi.fn();
    render(
      <Button loading onClick={onClick}>
        Take Snapshot
      </Button>,
    );
    const button = screen.getByRole('button', { name: 'Take Snapshot' });
    expect(button).toBeDisabled();
    expect(button).toHaveAttribute('aria-busy', 'true');
    expect(button).toHaveClass('btn', 'btn-primary', 'btn-md', 'btn-loading');
    await userEvent.click(button);
    expect(onClick).not.toHaveBeenCalled();
  });
});

describe('TextInput', () => {
  it('ties its label and its error to the input', () => {
    render(<TextInput label="Snapshot note" error="Too long" id="note" />);
    const input = screen.getByLabelText('Snapshot note');
    expect(input).toHaveAttribute('aria-invalid', 'true');
    expect(input).toHaveAccessibleDescription('Too long');
    expect(screen.getByRole('alert')).toHaveAttribute('id', 'note-error');
  });

  it('still calls the caller’s focus and blur handlers', async () => {
    const onFocus = vi.fn();
    const onBlur = vi.fn();
    render(<TextInput label="Name" onFocus={onFocus} onBlur={onBlur} />);
    await userEvent.click(screen.getByLabelText('Name'));
    await userEvent.tab();
    expect(onFocus).toHaveBeenCalledOnce();
    expect(onBlur).toHaveBeenCalledOnce();
  });
});

function ModalHarness({ onClose }: { onClose?: () => void }) {
  const [open, setOpen] = useState(false);
  const close = () => {
    onClose?.();
    setOpen(false);
  };
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        Open
      </button>
      <Modal isOpen={open} onClose={close} title="Snapshot details" footer={<button>Done</button>}>
        <input aria-label="Note" />
        <a href="https://morvek.example">Read more</a>
      </Modal>
    </>
  );
}

describe('Modal', () => {
  it('is a labelled modal dialog that takes the focus and gives it back', async () => {
    const user = userEvent.setup();
    render(<ModalHarness />);
    const opener = screen.getByRole('button', { name: 'Open' });
    await user.click(opener);
    const dialog = screen.getByRole('dialog', { name: 'Snapshot details' });
    expect(dialog).toHaveAttribute('aria-modal', 'true');
    expect(screen.getByRole('heading', { level: 3, name: 'Snapshot details' })).toBeInTheDocument();
    expect(screen.getByLabelText('Note')).toHaveFocus();
    expect(document.body.style.overflow).toBe('hidden');

    await user.click(screen.getByRole('button', { name: 'Close modal' }));
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
    expect(opener).toHaveFocus();
    expect(document.body.style.overflow).toBe('');
  });

  it('keeps Tab and Shift+Tab inside, also when WebKitGTK reports Shift+Tab as unidentified', async () => {
    const user = userEvent.setup();
    render(<ModalHarness />);
    await user.click(screen.getByRole('button', { name: 'Open' }));
    const close = screen.getByRole('button', { name: 'Close modal' });
    const done = screen.getByRole('button', { name: 'Done' });

    done.focus();
    fireEvent.keyDown(done, { key: 'Tab' });
    expect(close).toHaveFocus();

    fireEvent.keyDown(close, { key: 'Unidentified', code: 'Tab', shiftKey: true });
    expect(done).toHaveFocus();
  });

  it('closes on Escape even from a text field, before any other key handler', async () => {
    const user = userEvent.setup();
    const onClose = vi.fn();
    const later = vi.fn();
    document.addEventListener('keydown', later);
    render(<ModalHarness onClose={onClose} />);
    await user.click(screen.getByRole('button', { name: 'Open' }));
    fireEvent.keyDown(screen.getByLabelText('Note'), { key: 'Escape' });
    document.removeEventListener('keydown', later);
    expect(onClose).toHaveBeenCalledOnce();
    expect(later).not.toHaveBeenCalled();
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
  });

  it('closes on a click outside the dialog, not inside it', async () => {
    const user = userEvent.setup();
    const onClose = vi.fn();
    render(<ModalHarness onClose={onClose} />);
    await user.click(screen.getByRole('button', { name: 'Open' }));
    await user.click(screen.getByLabelText('Note'));
    expect(onClose).not.toHaveBeenCalled();
    await user.click(screen.getByRole('dialog').parentElement!);
    expect(onClose).toHaveBeenCalledOnce();
  });

  it.each([
    ['inside the dialog', () => screen.getByLabelText('Note')],
    ['on its close button', () => screen.getByRole('button', { name: 'Close modal' })],
  ])('stays open when a press begun %s is released on the overlay', async (_, pressed) => {
    const user = userEvent.setup();
    const onClose = vi.fn();
    render(<ModalHarness onClose={onClose} />);
    await user.click(screen.getByRole('button', { name: 'Open' }));
    const overlay = screen.getByRole('dialog').parentElement!;
    // What the browser sends when a drag ends outside where it began: the
    // click goes to the nearest element holding both ends, the overlay.
    fireEvent.mouseDown(pressed());
    fireEvent.mouseUp(overlay);
    fireEvent.click(overlay);
    expect(onClose).not.toHaveBeenCalled();
    // A press begun on the overlay that ends inside the dialog closes nothing either.
    fireEvent.mouseDown(overlay);
    fireEvent.mouseUp(screen.getByLabelText('Note'));
    fireEvent.click(overlay);
    expect(onClose).not.toHaveBeenCalled();
  });

  it('names its close button with the same tooltip as a Close button with the Esc hint', async () => {
    const user = userEvent.setup();
    render(<ModalHarness />);
    await user.click(screen.getByRole('button', { name: 'Open' }));
    expect(screen.getByRole('button', { name: 'Close modal' })).toHaveAttribute(
      'title',
      'Close (Esc)',
    );
  });

  it('focuses the dialog itself when nothing inside can take the focus', () => {
    render(
      <Modal isOpen onClose={() => {}} size="lg">
        <p>Working…</p>
      </Modal>,
    );
    const dialog = screen.getByRole('dialog');
    expect(dialog).toHaveFocus();
    expect(dialog).toHaveClass('modal-content', 'modal-content-lg');
    fireEvent.keyDown(dialog, { key: 'Tab' });
    expect(dialog).toHaveFocus();
  });
});

function DeleteHarness({ onConfirm }: { onConfirm: () => void }) {
  const [open, setOpen] = useState(true);
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        Reopen
      </button>
      <ConfirmDialog
        isOpen={open}
        onClose={() => setOpen(false)}
        onConfirm={onConfirm}
        title="Delete Snapshot"
        message="Delete this snapshot?"
        confirmText="Delete"
        requireTyping="DELETE"
        danger
      />
    </>
  );
}

describe('ConfirmDialog', () => {
  it.each([
    ['delete', false],
    ['DELETE ', false],
    [' DELETE', false],
    ['DELETE', true],
  ])('with %j typed the confirm button is enabled: %s', async (typed, enabled) => {
    const user = userEvent.setup();
    render(<DeleteHarness onConfirm={() => {}} />);
    await user.type(screen.getByPlaceholderText('DELETE'), typed);
    const confirm = screen.getByRole('button', { name: 'Delete' });
    expect(confirm).toHaveClass('btn-danger');
    if (enabled) expect(confirm).toBeEnabled();
    else expect(confirm).toBeDisabled();
  });

  it('confirms, closes, and opens again with an empty field', async () => {
    const user = userEvent.setup();
    const onConfirm = vi.fn();
    render(<DeleteHarness onConfirm={onConfirm} />);
    expect(screen.getByText('DELETE', { selector: 'strong' })).toBeInTheDocument();
    await user.type(screen.getByPlaceholderText('DELETE'), 'DELETE');
    await user.click(screen.getByRole('button', { name: 'Delete' }));
    expect(onConfirm).toHaveBeenCalledOnce();
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Reopen' }));
    expect(screen.getByPlaceholderText('DELETE')).toHaveValue('');
  });

  it('empties the field when cancelled', async () => {
    const user = userEvent.setup();
    render(<DeleteHarness onConfirm={() => {}} />);
    await user.type(screen.getByPlaceholderText('DELETE'), 'DEL');
    await user.click(screen.getByRole('button', { name: 'Cancel' }));
    await user.click(screen.getByRole('button', { name: 'Reopen' }));
    expect(screen.getByPlaceholderText('DELETE')).toHaveValue('');
  });

  it('has defaults, no cancel button for an empty cancel text, and can be held disabled', () => {
    const { rerender } = render(
      <ConfirmDialog isOpen onClose={() => {}} onConfirm={() => {}} title="Revert" />,
    );
    expect(screen.getByRole('button', { name: 'Confirm' })).toHaveClass('btn-primary');
    expect(screen.getByRole('button', { name: 'Cancel' })).toHaveClass('btn-ghost');
    rerender(
      <ConfirmDialog
        isOpen
        onClose={() => {}}
        onConfirm={() => {}}
        title="Revert"
        cancelText=""
        confirmDisabled
      />,
    );
    expect(screen.queryByRole('button', { name: 'Cancel' })).not.toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Confirm' })).toBeDisabled();
  });
});

describe('StatusBar', () => {
  it.each([
    ['info', null],
    ['success', 'success'],
    ['warning', 'warning'],
    ['error', 'error'],
  ] as const)('for type %s shows a dot: %s', (type, dot) => {
    const { container } = render(<StatusBar message="Ready" type={type} />);
    const marker = container.querySelector('[data-status-dot]');
    expect(marker?.getAttribute('data-status-dot') ?? null).toBe(dot);
  });

  it.each([
    [-20, '0'],
    [42.4, '42'],
    [150, '100'],
  ])('holds progress %s within 0-100', (progress, shown) => {
    render(
      <StatusBar message="Working" progress={progress}>
        <span>right end</span>
      </StatusBar>,
    );
    expect(screen.getByRole('progressbar')).toHaveAttribute('aria-valuenow', shown);
    expect(screen.getByText('right end')).toBeInTheDocument();
  });
});

describe('SnapshotTime', () => {
  it('says so when there is no snapshot', () => {
    render(<SnapshotTime timestamp={null} />);
    expect(screen.getByText('No snapshots yet')).toBeInTheDocument();
  });

  it('shows the relative time, the exact time as tooltip, and keeps the text current', () => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date(2026, 10, 28, 12, 0, 0));
    const taken = new Date(2026, 10, 28, 11, 59, 30).getTime() / 1000;
    render(<SnapshotTime timestamp={taken} />);
    const time = screen.getByText('just now');
    expect(time.tagName).toBe('TIME');
    expect(time).toHaveAttribute('dateTime', new Date(taken * 1000).toISOString());
    expect(time).toHaveAttribute('title', '2026-11-28 11:59:30');

    act(() => {
      vi.advanceTimersByTime(30_000);
    });
    expect(screen.getByText('1 minute ago')).toBeInTheDocument();

    act(() => {
      vi.setSystemTime(new Date(2026, 10, 28, 12, 5, 0));
      window.dispatchEvent(new Event('focus'));
    });
    expect(screen.getByText('5 minutes ago')).toBeInTheDocument();
  });
});
