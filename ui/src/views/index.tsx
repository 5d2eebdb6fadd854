// The five views. Each one names the window and fades in; their content is
// built view by view on top of the shared history state.
import { useDocumentTitle } from './useDocumentTitle';

export { ListView } from './ListView';
export { DiffView } from '../diff/DiffView';
export { SettingsView } from '../settings/SettingsView';

function ViewFrame({ label }: { label: string }) {
  useDocumentTitle(label);
  return (
    <section className="page-enter" aria-labelledby="view-heading">
      <div className="view-header">
        <h2 id="view-heading">{label}</h2>
      </div>
    </section>
  );
}

export function DashboardView() {
  return <ViewFrame label="Dashboard" />;
}

export function GraphView() {
  return <ViewFrame label="Graph" />;
}
