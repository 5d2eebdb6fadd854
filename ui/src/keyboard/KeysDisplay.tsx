import { Fragment, type ReactNode } from 'react';

const CAP_TEXT: Record<string, string> = {
  ArrowUp: '↑',
  ArrowDown: '↓',
  ArrowLeft: '←',
  ArrowRight: '→',
  PageUp: 'Page Up',
  PageDown: 'Page Down',
};

// The fixed-width face carries ↑ and ↓ but not ← and →, which would come from
// whatever fallback font the system has, at another size. The four arrows are
// drawn instead, one shape turned four ways, and their character stays in the
// text for assistive technology and copying.
const ARROW_TURN: Record<string, number> = {
  ArrowUp: 0,
  ArrowRight: 90,
  ArrowDown: 180,
  ArrowLeft: 270,
};

const capStyle = {
  display: 'inline-block',
  minWidth: '1.5em',
  padding: '0.05rem 0.375rem',
  border: '1px solid var(--color-border-secondary)',
  borderBottomWidth: 2,
  borderRadius: 'var(--radius-sm)',
  background: 'var(--color-bg-secondary)',
  color: 'var(--color-text-primary)',
  fontSize: '0.75rem',
  lineHeight: 1.4,
  textAlign: 'center' as const,
};

const joinerStyle = {
  margin: '0 0.25rem',
  fontSize: '0.6875rem',
  color: 'var(--color-text-tertiary)',
};

function ArrowGlyph({ turn }: { turn: number }) {
  return (
    <svg
      width="0.75em"
      height="0.75em"
      viewBox="0 0 12 12"
      fill="none"
      stroke="currentColor"
      strokeWidth="1.5"
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
      data-arrow-turn={turn}
      style={{ display: 'inline-block', verticalAlign: '-0.05em', transform: `rotate(${turn}deg)` }}
    >
      <path d="M6 10.5V1.5M2.5 5L6 1.5L9.5 5" />
    </svg>
  );
}

function Cap({ name }: { name: string }) {
  const turn = ARROW_TURN[name];
  if (turn !== undefined) {
    return (
      <kbd style={{ ...capStyle, position: 'relative' }}>
        <ArrowGlyph turn={turn} />
        <span className="visually-hidden" data-cap-text="">
          {CAP_TEXT[name]}
        </span>
      </kbd>
    );
  }
  return <kbd style={capStyle}>{CAP_TEXT[name] ?? name}</kbd>;
}

function Joiner({ text }: { text: string }) {
  return <span style={joinerStyle}>{text}</span>;
}

function joined(parts: ReactNode[], joiner: string): ReactNode {
  return parts.map((part, index) => (
    <Fragment key={index}>
      {index > 0 && <Joiner text={joiner} />}
      {part}
    </Fragment>
  ));
}

function alternative(keys: string): ReactNode {
  if (keys.includes(' then ')) {
    const [first = '', second = ''] = keys.split(' then ');
    return joined([<Cap name={first} />, <Cap name={second} />], 'then');
  }
  if (keys.includes('+') && keys !== '+') {
    return joined(
      keys.split('+').map((part) => <Cap name={part} />),
      '+',
    );
  }
  return <Cap name={keys} />;
}

/** A keys text ("Ctrl+PageUp / Ctrl+Shift+Tab", "G then D") drawn as key caps. */
export function KeysDisplay({ keys }: { keys: string }) {
  const alternatives = keys.includes(' / ') ? keys.split(' / ') : [keys];
  // Alternatives may wrap onto a second line; the caps of one never part.
  return (
    <span
      style={{
        display: 'inline-flex',
        alignItems: 'center',
        justifyContent: 'flex-end',
        flexWrap: 'wrap',
        rowGap: '0.25rem',
      }}
    >
      {joined(
        alternatives.map((keysText) => (
          <span style={{ display: 'inline-flex', alignItems: 'center', whiteSpace: 'nowrap' }}>
            {alternative(keysText)}
          </span>
        )),
        '/',
      )}
    </span>
  );
}
