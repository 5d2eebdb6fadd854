import { BrowserRouter } from 'react-router';
import { SnapshotDataProvider } from './history/SnapshotData';
import { AppShell } from './shell/AppShell';
import { StartupGate } from './startup/StartupGate';

export function App() {
  return (
    <StartupGate>
      <BrowserRouter>
        <SnapshotDataProvider>
          <AppShell />
        </SnapshotDataProvider>
      </BrowserRouter>
    </StartupGate>
  );
}
