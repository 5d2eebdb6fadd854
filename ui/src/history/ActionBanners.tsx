// What the running or last snapshot action says: the running action, its
// failure or warning (kept until dismissed), and its success notice (which
// fades by itself) with an Undo where the action can be undone.
import type { CSSProperties } from 'react';
import { Button } from '../components/Button';
import { InfoIcon, SpinnerIcon } from '../components/icons';
import { useSnapshotData } from './SnapshotData';

const bannerStyle: CSSProperties = {
  display: 'flex',
  alignItems: 'flex-start',
  gap: '0.625rem',
  padding: '0.625rem 0.875rem',
  borderRadius: 'var(--radius-md)',
  fontSize: '0.8125rem',
  lineHeight: 1.5,
};

// The banners float over the page, so their tints (see-through in the dark
// theme) are laid on the raised background rather than on whatever is below.
const onRaised = (tint: string) => `linear-gradient(${tint}, ${tint}), var(--color-bg-elevated)`;

const closeStyle: CSSProperties = {
  flex: 'none',
  border: 'none',
  background: 'transparent',
  color: 'inherit',
  cursor: 'pointer',
  padding: '0 0.25rem',
  fontSize: '0.875rem',
  lineHeight: 1.5,
};

export function ActionBanners() {
  const { pendingAction, actionError, notice, dismissActionError, dismissNotice } =
    useSnapshotData();
  if (pendingAction === null && actionError === null && notice === null) return null;
  return (
    <div className="action-banners">
      {pendingAction !== null && (
        <p role="status" className="action-pending">
          <SpinnerIcon className="btn-spinner" />
          {pendingAction}
        </p>
      )}
      {actionError !== null && (
        <div
          role="alert"
          style={{
            ...bannerStyle,
            background: onRaised('var(--color-diff-removed-bg)'),
            border: '1px solid var(--color-danger)',
            color: 'var(--color-danger)',
          }}
        >
          <span style={{ flex: 'none', display: 'flex', paddingTop: '0.125rem' }}>
            <InfoIcon />
          </span>
          <span style={{ flex: 1, minWidth: 0, overflowWrap: 'anywhere' }}>{actionError}</span>
          <button
            type="button"
            aria-label="Dismiss action error"
            style={closeStyle}
            onClick={dismissActionError}
          >
            ✕
          </button>
        </div>
      )}
      {notice !== null && (
        <div
          role="status"
          style={{
            ...bannerStyle,
            alignItems: 'center',
            background: onRaised('var(--color-primary-light)'),
            border: '1px solid var(--color-primary)',
            color: 'var(--color-primary)',
          }}
        >
          <span style={{ flex: 1, minWidth: 0, overflowWrap: 'anywhere' }}>{notice.message}</span>
          {notice.undo !== undefined && (
            <Button
              variant="secondary"
              size="sm"
              onClick={() => {
                notice.undo?.();
                dismissNotice();
              }}
            >
              {notice.undoLabel ?? 'Undo'}
            </Button>
          )}
          <button
            type="button"
            aria-label="Dismiss notice"
            style={closeStyle}
            onClick={dismissNotice}
          >
            ✕
          </button>
        </div>
      )}
    </div>
  );
}
