// How much room the history takes and how much is left on its drive.
import { useEffect, useState } from 'react';
import { failureText, invokeCommand } from '../bridge';
import { formatBytes } from '../format';
import { count } from './retentionModel';
import { readStorageUsage, type StorageUsage } from './settingsRecords';

export const FIGURES_UNAVAILABLE = 'The figures are unavailable.';

export function StorageUsePanel() {
  const [usage, setUsage] = useState<StorageUsage | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let shown = true;
    invokeCommand('get_storage_usage').then(
      (answer) => {
        if (!shown) return;
        try {
          const figures = readStorageUsage(answer);
          if (figures === null) setError(FIGURES_UNAVAILABLE);
          else setUsage(figures);
        } catch (failure) {
          setError(failureText(failure));
        }
      },
      (failure: unknown) => {
        if (shown) setError(failureText(failure));
      },
    );
    return () => {
      shown = false;
    };
  }, []);

  return (
    <section className="card settings-card" aria-labelledby="storage-use-heading">
      <h4 id="storage-use-heading">Storage use</h4>
      {error !== null ? (
        <p className="settings-danger" role="alert">
          Storage use could not be read: {error}
        </p>
      ) : usage === null ? (
        <p className="settings-muted">Loading…</p>
      ) : (
        <StorageFigures usage={usage} />
      )}
    </section>
  );
}

function StorageFigures({ usage }: { usage: StorageUsage }) {
  const threshold = formatBytes(usage.low_disk_bytes);
  return (
    <>
      <dl className="settings-figures">
        <dt>Snapshots</dt>
        <dd>
          {usage.snapshots.toLocaleString('en-US')} in{' '}
          {count(usage.workbooks, 'workbook', 'workbooks')}
        </dd>
        <dt>Stored snapshot data</dt>
        <dd>{formatBytes(usage.stored_bytes)}</dd>
        <dt>Free on this drive</dt>
        <dd>{usage.free_bytes === null ? 'Unknown' : formatBytes(usage.free_bytes)}</dd>
      </dl>
      {usage.clean_up_blocked !== null && usage.clean_up_blocked !== '' && (
        <p className="settings-alert" role="alert">
          Data of deleted snapshots is still in the storage folder. {usage.clean_up_blocked}
        </p>
      )}
      {usage.capture_paused ? (
        <p className="settings-alert" role="alert">
          Capture is paused: this drive has less than {threshold} free. Free up space on the drive,
          or delete snapshots you no longer need. Capture starts again by itself.
        </p>
      ) : (
        <p className="settings-note">
          Capture pauses while this drive has less than {threshold} free.
        </p>
      )}
    </>
  );
}
