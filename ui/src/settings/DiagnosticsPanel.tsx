// Where the logs are, and a diagnostics archive for a support request,
// written only where the user chooses.
import { useEffect, useState } from 'react';
import { failureMessage, failureText, invokeCommand, saveFileDialog } from '../bridge';
import { Button } from '../components/Button';
import { readDiagnosticsInfo, type DiagnosticsInfo } from './settingsRecords';

type ExportStatus =
  | { kind: 'idle' }
  | { kind: 'exporting' }
  | { kind: 'saved'; path: string }
  | { kind: 'failed'; message: string };

/** "MORVEK-diagnostics-YYYY-MM-DD.zip", dated by the UTC calendar. */
export function diagnosticsFileName(now: Date): string {
  return `MORVEK-diagnostics-${now.toISOString().slice(0, 10)}.zip`;
}

export function DiagnosticsPanel({ now = () => new Date() }: { now?: () => Date }) {
  const [info, setInfo] = useState<DiagnosticsInfo | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [status, setStatus] = useState<ExportStatus>({ kind: 'idle' });

  useEffect(() => {
    let shown = true;
    invokeCommand('get_diagnostics_info').then(
      (answer) => {
        if (!shown) return;
        try {
          setInfo(readDiagnosticsInfo(answer));
        } catch (failure) {
          setLoadError(failureMessage(failure));
        }
      },
      (failure: unknown) => {
        if (shown) setLoadError(failureMessage(failure));
      },
    );
    return () => {
      shown = false;
    };
  }, []);

  const exportDiagnostics = async () => {
    setStatus({ kind: 'exporting' });
    try {
      const destination = await saveFileDialog({
        title: 'Save diagnostics',
        defaultPath: diagnosticsFileName(now()),
        filters: [{ name: 'Zip archive', extensions: ['zip'] }],
      });
      if (destination === null) {
        setStatus({ kind: 'idle' });
        return;
      }
      const written = await invokeCommand('export_diagnostics', { destination });
      setStatus({ kind: 'saved', path: typeof written === 'string' ? written : destination });
    } catch (failure) {
      setStatus({ kind: 'failed', message: failureText(failure) });
    }
  };

  const exporting = status.kind === 'exporting';
  return (
    <section className="card settings-card" aria-labelledby="diagnostics-heading">
      <h4 id="diagnostics-heading">Diagnostics</h4>
      <p>
        MORVEK keeps activity logs on this computer and deletes logs older than 14 days when it
        starts. Logs can include workbook file paths and error messages, never cell contents.
        Nothing is sent automatically.
      </p>
      <p className="diagnostics-log-folder">
        Log folder: <LogFolder info={info} loadError={loadError} />
      </p>
      <Button variant="secondary" disabled={exporting} onClick={() => void exportDiagnostics()}>
        {exporting ? 'Exporting…' : 'Export diagnostics…'}
      </Button>
      <p className="settings-note">
        Saves a .zip with version and system details plus the last 7 days of logs. Review it, then
        attach it to a support request if you choose.
      </p>
      <div aria-live="polite">
        {status.kind === 'saved' && (
          <p className="settings-success">
            Saved to <code className="settings-mono">{status.path}</code>
          </p>
        )}
        {status.kind === 'failed' && (
          <p className="settings-danger" role="alert">
            {status.message}
          </p>
        )}
      </div>
    </section>
  );
}

function LogFolder({
  info,
  loadError,
}: {
  info: DiagnosticsInfo | null;
  loadError: string | null;
}) {
  if (loadError !== null) {
    return (
      <span className="settings-danger" role="alert">
        {loadError}
      </span>
    );
  }
  if (info === null) return <span>Loading…</span>;
  if (info.log_directory !== null) {
    return <code className="settings-mono settings-break">{info.log_directory}</code>;
  }
  return <span>{info.error ?? 'Unavailable'}</span>;
}
