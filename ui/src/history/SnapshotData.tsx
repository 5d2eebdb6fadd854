// The shared history state that the views read. The shell reads two of its
// fields: whether a snapshot action is running, and the comparison path of
// the selected pair of snapshots.
import { createContext, useContext, type ReactNode } from 'react';

export interface SnapshotData {
  /** A snapshot action is running. */
  actionsBusy: boolean;
  /** "/diff?a=<older>&b=<newer>" while exactly two snapshots are selected. */
  comparePath: string | null;
}

const IDLE: SnapshotData = { actionsBusy: false, comparePath: null };

const SnapshotDataContext = createContext<SnapshotData | null>(null);

export function SnapshotDataProvider({
  value = IDLE,
  children,
}: {
  value?: SnapshotData;
  children: ReactNode;
}) {
  return <SnapshotDataContext.Provider value={value}>{children}</SnapshotDataContext.Provider>;
}

export function useSnapshotData(): SnapshotData {
  const data = useContext(SnapshotDataContext);
  if (data === null) throw new Error('SnapshotDataProvider is required.');
  return data;
}
