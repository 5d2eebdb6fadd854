import { useEffect, useId, useLayoutEffect, useRef, type ReactNode } from 'react';
import clsx from 'clsx';
import { keyOf } from '../keyboard/keys';
import { CloseIcon } from './icons';

export interface ModalProps {
  isOpen: boolean;
  onClose: () => void;
  title?: ReactNode;
  footer?: ReactNode;
  size?: 'md' | 'lg';
  children?: ReactNode;
}

const FOCUSABLE = [
  'a[href]',
  'button:not([disabled])',
  'input:not([disabled])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  '[tabindex]:not([tabindex="-1"])',
].join(',');

function focusableIn(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE));
}

/** True while a modal dialog is open anywhere on the page. */
export function isModalOpen(): boolean {
  return document.querySelector('[role="dialog"][aria-modal="true"]') !== null;
}

export function Modal({ isOpen, onClose, title, footer, size = 'md', children }: ModalProps) {
  if (!isOpen) return null;
  return (
    <OpenModal onClose={onClose} title={title} footer={footer} size={size}>
      {children}
    </OpenModal>
  );
}

function OpenModal({ onClose, title, footer, size, children }: Omit<ModalProps, 'isOpen'>) {
  const dialogRef = useRef<HTMLDivElement>(null);
  const onCloseRef = useRef(onClose);
  useLayoutEffect(() => {
    onCloseRef.current = onClose;
  });
  const titleId = useId();
  // A click closes the dialog only when the press began on the overlay too: a
  // press inside the dialog (selecting typed text, say) that is released
  // outside it lands its click on the overlay, and must not close it.
  const pressBeganOnOverlay = useRef(false);
  const pressEndedOnOverlay = useRef(false);

  useEffect(() => {
    const dialog = dialogRef.current;
    if (dialog === null) return;
    const previouslyFocused =
      document.activeElement instanceof HTMLElement ? document.activeElement : null;

    if (!dialog.contains(document.activeElement)) {
      const candidates = focusableIn(dialog);
      const first = candidates.find((e) => !e.classList.contains('modal-close')) ?? candidates[0];
      (first ?? dialog).focus();
    }

    // Ahead of every other key handler: the dialog owns Escape and Tab.
    const onKeyDown = (event: KeyboardEvent) => {
      const key = keyOf(event);
      if (key === 'Escape') {
        event.preventDefault();
        event.stopImmediatePropagation();
        onCloseRef.current();
        return;
      }
      if (key !== 'Tab') return;
      const candidates = focusableIn(dialog);
      const first = candidates[0];
      const last = candidates[candidates.length - 1];
      if (first === undefined || last === undefined) {
        event.preventDefault();
        dialog.focus();
        return;
      }
      const active = document.activeElement;
      const outside = !dialog.contains(active);
      if (event.shiftKey && (outside || active === first)) {
        event.preventDefault();
        last.focus();
      } else if (!event.shiftKey && (outside || active === last)) {
        event.preventDefault();
        first.focus();
      }
    };
    document.addEventListener('keydown', onKeyDown, true);

    const previousOverflow = document.body.style.overflow;
    document.body.style.overflow = 'hidden';

    return () => {
      document.removeEventListener('keydown', onKeyDown, true);
      document.body.style.overflow = previousOverflow;
      if (previouslyFocused?.isConnected) previouslyFocused.focus();
    };
  }, []);

  return (
    <div
      className="modal-overlay"
      onMouseDown={(event) => {
        pressBeganOnOverlay.current = event.target === event.currentTarget;
      }}
      onMouseUp={(event) => {
        pressEndedOnOverlay.current = event.target === event.currentTarget;
      }}
      onClick={(event) => {
        const onOverlay = pressBeganOnOverlay.current && pressEndedOnOverlay.current;
        pressBeganOnOverlay.current = false;
        pressEndedOnOverlay.current = false;
        if (onOverlay && event.target === event.currentTarget) onCloseRef.current();
      }}
    >
      <div
        ref={dialogRef}
        className={clsx('modal-content', size === 'lg' && 'modal-content-lg')}
        role="dialog"
        aria-modal="true"
        aria-labelledby={title ? titleId : undefined}
        tabIndex={-1}
        onClick={(event) => event.stopPropagation()}
      >
        {title && (
          <div className="modal-header">
            <h3 id={titleId} className="modal-title">
              {title}
            </h3>
            <button
              type="button"
              className="modal-close"
              aria-label="Close modal"
              title="Close (Esc)"
              onClick={() => onCloseRef.current()}
            >
              <CloseIcon />
            </button>
          </div>
        )}
        <div className="modal-body">{children}</div>
        {footer && <div className="modal-footer">{footer}</div>}
      </div>
    </div>
  );
}
