import { useState } from 'react';
import { failureMessage, invokeCommand } from '../bridge';
import { Button } from '../components/Button';
import { LegalDocuments } from '../docs/LegalDocuments';
import { screenStyle, cardStyle, alertStyle } from './screenStyles';

export interface AgreementScreenProps {
  /** The version text of the documents, passed back unchanged on acceptance. */
  version: string;
  onAccepted: () => void;
}

export function AgreementScreen({ version, onAccepted }: AgreementScreenProps) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const accept = async () => {
    setBusy(true);
    setError(null);
    try {
      await invokeCommand('accept_agreement', { version });
    } catch (failure) {
      setError(failureMessage(failure));
      setBusy(false);
      return;
    }
    setBusy(false);
    onAccepted();
  };

  const decline = async () => {
    setBusy(true);
    setError(null);
    try {
      await invokeCommand('decline_agreement');
      // The application is ending; nothing more to do here.
    } catch (failure) {
      setError(failureMessage(failure));
      setBusy(false);
    }
  };

  return (
    <div style={screenStyle}>
      {/* The whole card, buttons included, fits the window: the documents'
          panel gives up height when the window is short, and scrolls. */}
      <section
        style={{
          ...cardStyle,
          maxWidth: '52rem',
          maxHeight: 'calc(100vh - 2 * var(--space-page))',
          display: 'flex',
          flexDirection: 'column',
        }}
        aria-labelledby="agreement-heading"
      >
        <h1
          id="agreement-heading"
          style={{ flex: 'none', margin: '0 0 0.5rem', fontSize: '1.375rem' }}
        >
          Before you start
        </h1>
        <p style={{ flex: 'none', margin: '0 0 1rem', color: 'var(--color-text-secondary)' }}>
          MORVEK keeps its legal documents here, inside the application. Please read them. No
          workbook is opened or captured until you agree.
        </p>
        <LegalDocuments />
        <p style={{ flex: 'none', margin: '1rem 0', fontSize: '0.875rem' }}>
          By selecting “Agree and continue” you agree to the End-User License Agreement and the
          Terms of Service, and confirm that you have read the Privacy Policy. You can read all
          three again at any time under Settings &gt; About &gt; Legal documents.
        </p>
        {error !== null && (
          <p role="alert" style={{ ...alertStyle, flex: 'none' }}>
            {error}
          </p>
        )}
        <div style={{ flex: 'none', display: 'flex', gap: '0.5rem' }}>
          <Button variant="primary" disabled={busy} onClick={accept}>
            Agree and continue
          </Button>
          <Button variant="secondary" disabled={busy} onClick={decline}>
            Decline and quit
          </Button>
        </div>
      </section>
    </div>
  );
}
