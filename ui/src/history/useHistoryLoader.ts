// Loads the history that the views show: the workbook list and the snapshots
// of the workbooks the user opened, and keeps it current when the native side
// announces a change ("snapshots-updated").
//
// Every request has a key ("list", or "snapshots:" + the workbook id). A new
// request for a key overtakes the older one, whose answer is then dropped;
// a request for a workbook that left the list, or any request still running
// when the provider ends, is cancelled. Answers can arrive in any order.
import { useEffect, useRef, useState } from 'react';
import { failureText, invokeCommand, subscribeEvent, type Unsubscribe } from '../bridge';
import {
  readExpandedWorkbooks,
  readSelectedWorkbook,
  writeExpandedWorkbooks,
  writeSelectedWorkbook,
} from './historyStorage';
import type { SnapshotRecord, WorkbookSummary } from './records';

export const HISTORY_TIME_LIMIT_MS = 15_000;
export const HISTORY_TIMED_OUT = 'History request timed out. Try again.';
export const HISTORY_CLOSED = 'History view closed.';
/** The first load waits at most this long for the change subscription. */
export const FIRST_LOAD_DELAY_MS = 1000;

const LIST_KEY = 'list';
const SNAPSHOTS_PREFIX = 'snapshots:';

export interface HistoryLoader {
  workbooks: WorkbookSummary[];
  snapshotsByWorkbook: Record<string, SnapshotRecord[]>;
  expandedWorkbooks: string[];
  historyLoaded: boolean;
  historyLoading: boolean;
  historyError: string | null;
  ops: HistoryOps;
}

export interface HistoryOps {
  loadSnapshots: (workbookId: string) => Promise<SnapshotRecord[] | undefined>;
  refreshAll: (expand?: readonly string[]) => Promise<void>;
  toggleWorkbook: (workbookId: string) => Promise<void>;
  setExpanded: (ids: string[]) => void;
  /** The latest loaded values, for operations that run between renders. */
  current: () => {
    workbooks: WorkbookSummary[];
    snapshotsByWorkbook: Record<string, SnapshotRecord[]>;
    expandedWorkbooks: string[];
  };
}

interface LoaderOps extends HistoryOps {
  /** Subscribes and schedules the first load; answers the operation that ends it all. */
  start: () => () => void;
}

function unreadable(command: string): Error {
  return new Error(`The desktop backend sent an unreadable reply to ${command}.`);
}

function unique(ids: readonly string[]): string[] {
  return [...new Set(ids)];
}

function release(unsubscribe: Unsubscribe): void {
  unsubscribe().catch(() => {
    // The page's listener is gone either way.
  });
}

export function useHistoryLoader(): HistoryLoader {
  const [workbooks, setWorkbooks] = useState<WorkbookSummary[]>([]);
  const [snapshotsByWorkbook, setSnapshots] = useState<Record<string, SnapshotRecord[]>>({});
  const [expandedWorkbooks, setExpandedState] = useState<string[]>(readExpandedWorkbooks);
  const [historyLoaded, setHistoryLoaded] = useState(false);
  const [loadingKeys, setLoadingKeys] = useState<Record<string, true>>({ [LIST_KEY]: true });
  const [errors, setErrors] = useState<Record<string, string>>({});

  // Mirrors of the state for operations that run between renders; every
  // write goes through the ops below, which update both at once.
  const latest = useRef({ workbooks, snapshotsByWorkbook, expandedWorkbooks });
  const alive = useRef(true);

  const [ops] = useState<LoaderOps>(() => {
    const tokens = new Map<string, number>();
    const cancels = new Map<string, () => void>();
    const requested = new Set<string>();
    const waitingToExpand = new Set<string>();
    let nextToken = 0;
    let refreshCalls = 0;
    let firstListApplied = false;

    const setKeyLoading = (key: string, on: boolean) =>
      setLoadingKeys((previous) => {
        if (Boolean(previous[key]) === on) return previous;
        const next = { ...previous };
        if (on) next[key] = true;
        else delete next[key];
        return next;
      });
    const setKeyError = (key: string, text: string | null) =>
      setErrors((previous) => {
        if (text === null && !(key in previous)) return previous;
        const next = { ...previous };
        if (text === null) delete next[key];
        else next[key] = text;
        return next;
      });

    const writeSnapshots = (next: Record<string, SnapshotRecord[]>) => {
      latest.current.snapshotsByWorkbook = next;
      setSnapshots(next);
    };
    const setExpanded = (ids: string[]) => {
      latest.current.expandedWorkbooks = ids;
      setExpandedState(ids);
      writeExpandedWorkbooks(ids);
    };

    async function request<T>(
      key: string,
      command: string,
      args: object | undefined,
      apply: (value: unknown) => T,
      prefix: string,
    ): Promise<T | undefined> {
      if (!alive.current) return undefined;
      const token = ++nextToken;
      tokens.set(key, token);
      setKeyLoading(key, true);
      setKeyError(key, null);
      let timer = 0;
      let cancel: () => void = () => {};
      const limit = new Promise<never>((_, reject) => {
        timer = window.setTimeout(
          () => reject(new Error(HISTORY_TIMED_OUT)),
          HISTORY_TIME_LIMIT_MS,
        );
      });
      const closed = new Promise<never>((_, reject) => {
        cancel = () => reject(new Error(HISTORY_CLOSED));
      });
      cancels.set(key, cancel);
      const newest = () => alive.current && tokens.get(key) === token;
      try {
        const value = await Promise.race([invokeCommand(command, args), limit, closed]);
        if (newest()) return apply(value);
      } catch (failure) {
        if (newest()) setKeyError(key, `${prefix}: ${failureText(failure)}`);
      } finally {
        window.clearTimeout(timer);
        if (cancels.get(key) === cancel) cancels.delete(key);
        if (tokens.get(key) === token) setKeyLoading(key, false);
      }
      return undefined;
    }

    const applyList = (value: unknown): WorkbookSummary[] => {
      if (!Array.isArray(value)) throw unreadable('list_workbooks');
      const list = value as WorkbookSummary[];
      const listed = new Set(list.map((workbook) => workbook.id));
      const gone = (key: string) =>
        key.startsWith(SNAPSHOTS_PREFIX) && !listed.has(key.slice(SNAPSHOTS_PREFIX.length));
      for (const key of [...tokens.keys()]) {
        if (!gone(key)) continue;
        cancels.get(key)?.();
        cancels.delete(key);
        tokens.delete(key);
      }
      for (const id of [...requested]) if (!listed.has(id)) requested.delete(id);
      const loaded = latest.current.snapshotsByWorkbook;
      if (Object.keys(loaded).some((id) => !listed.has(id))) {
        writeSnapshots(Object.fromEntries(Object.entries(loaded).filter(([id]) => listed.has(id))));
      }
      const dropGone = <V>(previous: Record<string, V>) =>
        Object.keys(previous).some(gone)
          ? Object.fromEntries(Object.entries(previous).filter(([key]) => !gone(key)))
          : previous;
      setErrors(dropGone);
      setLoadingKeys(dropGone);
      latest.current.workbooks = list;
      setWorkbooks(list);
      setHistoryLoaded(true);
      return list;
    };

    const loadSnapshots = (workbookId: string) => {
      requested.add(workbookId);
      return request(
        SNAPSHOTS_PREFIX + workbookId,
        'get_snapshots',
        { workbookId },
        (value) => {
          if (!Array.isArray(value)) throw unreadable('get_snapshots');
          const records = value as SnapshotRecord[];
          writeSnapshots({ ...latest.current.snapshotsByWorkbook, [workbookId]: records });
          return records;
        },
        `Failed to load snapshots (${workbookId})`,
      );
    };

    const refreshAll = async (expand: readonly string[] = []) => {
      const call = ++refreshCalls;
      for (const id of expand) waitingToExpand.add(id);
      const list = await request(
        LIST_KEY,
        'list_workbooks',
        undefined,
        applyList,
        'Failed to load workbook history',
      );
      if (!alive.current || call !== refreshCalls) return;
      if (list === undefined) {
        // The list could not be read; still open what the user asked for.
        const waiting = [...waitingToExpand];
        if (waiting.length === 0) return;
        setExpanded(unique([...latest.current.expandedWorkbooks, ...waiting]));
        await Promise.all(waiting.map(loadSnapshots));
        return;
      }
      const listed = new Set(list.map((workbook) => workbook.id));
      let expansion = unique([...latest.current.expandedWorkbooks, ...waitingToExpand]).filter(
        (id) => listed.has(id),
      );
      waitingToExpand.clear();
      if (!firstListApplied) {
        firstListApplied = true;
        const first = list[0];
        if (expansion.length === 0 && first !== undefined) {
          const stored = readSelectedWorkbook();
          expansion = [stored !== null && listed.has(stored) ? stored : first.id];
        }
      }
      setExpanded(expansion);
      const open = new Set(expansion);
      await Promise.all(
        list
          .map((workbook) => workbook.id)
          .filter((id) => open.has(id) || requested.has(id))
          .map(loadSnapshots),
      );
    };

    const toggleWorkbook = async (workbookId: string) => {
      writeSelectedWorkbook(workbookId);
      const expanded = latest.current.expandedWorkbooks;
      if (expanded.includes(workbookId)) {
        setExpanded(expanded.filter((id) => id !== workbookId));
        return;
      }
      setExpanded([...expanded, workbookId]);
      await loadSnapshots(workbookId);
    };

    const start = () => {
      alive.current = true;
      let shown = true;
      let firstRan = false;
      let stop: Unsubscribe | null = null;
      const runFirst = () => {
        if (firstRan) return;
        firstRan = true;
        void refreshAll();
      };
      const timer = window.setTimeout(runFirst, FIRST_LOAD_DELAY_MS);
      const subscribed = () => {
        if (!shown) return;
        window.clearTimeout(timer);
        // A change announced before the subscription was in place would be
        // missed by a load that ran before it: load once more.
        if (firstRan) void refreshAll();
        else runFirst();
      };
      subscribeEvent('snapshots-updated', () => {
        if (shown) void refreshAll();
      }).then(
        (unsubscribe) => {
          if (!shown) {
            release(unsubscribe);
            return;
          }
          stop = unsubscribe;
          subscribed();
        },
        () => subscribed(),
      );
      return () => {
        shown = false;
        alive.current = false;
        window.clearTimeout(timer);
        for (const cancel of [...cancels.values()]) cancel();
        cancels.clear();
        tokens.clear();
        if (stop !== null) release(stop);
      };
    };

    return {
      loadSnapshots,
      refreshAll,
      toggleWorkbook,
      setExpanded,
      current: () => latest.current,
      start,
    };
  });

  useEffect(() => ops.start(), [ops]);

  const errorTexts = Object.values(errors);
  return {
    workbooks,
    snapshotsByWorkbook,
    expandedWorkbooks,
    historyLoaded,
    historyLoading: Object.keys(loadingKeys).length > 0,
    historyError: errorTexts.length > 0 ? errorTexts.join(' ') : null,
    ops,
  };
}
