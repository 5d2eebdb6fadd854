// The five views. Each one names the window and fades in; their content is
// built view by view on top of the shared history state.
import { useDocumentTitle } from './useDocumentTitle';

export { ListView } from './ListView';
export { SettingsView } from '../settings/SettingsView';

function ViewFrame({ label }: { label: string }) {
  useDocumentTitle(label);
  return (
    <section className="page-enter" aria-labelledby="view-heading">
      <h2 id="view-heading" style={{ margin: 0, fontSize: '1.375rem', letterSpacing: '-0.02em' }}>
        {label}
      </h2>
    </section>
  );
}

export function DashboardView() {
  return <ViewFrame label="Dashboard" />;
}

export function GraphView() {
  return <ViewFrame label="Graph" />;
}

export function DiffView() {
  return <ViewFrame label="Diff" />;
}
