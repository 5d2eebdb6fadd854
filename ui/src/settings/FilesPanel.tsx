// The workbooks that are captured by name, whatever is open.
import { Button } from '../components/Button';
import { CloseIcon } from '../components/icons';
import { useSettingsData } from './SettingsData';
import type { Settings } from './settingsRecords';

/** The text after the last slash or backslash, or the whole path when that is empty. */
export function workbookFileName(path: string): string {
  const name = path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
  return name === '' ? path : name;
}

function FileIcon({ size = 18 }: { size?: number }) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth="1.75"
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
    >
      <path d="M14 3H6a1 1 0 0 0-1 1v16a1 1 0 0 0 1 1h12a1 1 0 0 0 1-1V8z" />
      <path d="M14 3v5h5" />
    </svg>
  );
}

export function FilesPanel({ settings }: { settings: Settings }) {
  const { loading, handleAddWorkbook, handleRemoveWorkbook } = useSettingsData();
  const paths = settings.monitored_workbooks;
  return (
    <>
      <h3 className="settings-heading">Monitored Files</h3>
      <div className="card settings-card settings-row">
        <p>Add Excel workbooks to monitor for automatic snapshots.</p>
        <Button variant="secondary" disabled={loading} onClick={() => void handleAddWorkbook()}>
          Add Workbook
        </Button>
      </div>
      {paths.length === 0 ? (
        <div className="settings-empty">
          <FileIcon size={28} />
          <p>No files being monitored</p>
        </div>
      ) : (
        <ul className="settings-files" aria-label="Monitored workbooks">
          {paths.map((path, index) => (
            <li key={`${index}:${path}`} className="settings-file">
              <FileIcon />
              <div className="settings-file-text">
                <strong className="settings-file-name">{workbookFileName(path)}</strong>
                <span className="settings-file-path">{path}</span>
              </div>
              <Button
                variant="ghost"
                size="sm"
                title="Remove workbook"
                aria-label={`Remove workbook ${path}`}
                disabled={loading}
                onClick={() => void handleRemoveWorkbook(path)}
              >
                <CloseIcon size={14} />
              </Button>
            </li>
          ))}
        </ul>
      )}
    </>
  );
}
