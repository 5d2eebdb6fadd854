import type { CSSProperties } from 'react';

// The screens shown before the application frame exists.

export const screenStyle: CSSProperties = {
  display: 'flex',
  alignItems: 'center',
  justifyContent: 'center',
  minHeight: '100vh',
  padding: 'var(--space-page)',
};

export const cardStyle: CSSProperties = {
  width: '100%',
  maxWidth: '36rem',
  padding: '1.75rem 2rem',
  background: 'var(--color-bg-elevated)',
  border: '1px solid var(--color-border-primary)',
  borderRadius: 'var(--radius-xl)',
  boxShadow: 'var(--shadow-md)',
};

export const alertStyle: CSSProperties = {
  margin: '0 0 1rem',
  padding: '0.75rem 1rem',
  borderLeft: '3px solid var(--color-danger)',
  borderRadius: 'var(--radius-md)',
  background: 'var(--color-diff-removed-bg)',
  color: 'var(--color-text-primary)',
  fontSize: '0.875rem',
  overflowWrap: 'anywhere',
};
