// Asks the native side for the comparison of a pair of snapshots when the
// view opens, when the pair changes and on Retry. Only the newest request
// counts: an older one, its answer, its failure and its timer are dropped.
import { useEffect, useRef, useState } from 'react';
import { failureMessage, invokeCommand } from '../bridge';
import type { RingEntry } from '../shell/TabRing';
import { buildDiffModel, type DiffModel, type DiffReport } from './diffReport';

export const DIFF_TIME_LIMIT_MS = 10_000;
export const DIFF_TIMEOUT_TEXT =
  'Comparison timed out. Please retry or choose a smaller comparison.';

interface DiffRequestState {
  /** The request this state belongs to. */
  request: string;
  /** Built once per report: every page and render reads it. */
  model: DiffModel | null;
  loading: boolean;
  error: string | null;
  selectedSheet: string;
}

/** Marks when the report has been read, so that the window benchmark can time the page from there. */
function markRead(): void {
  if (typeof performance === 'undefined' || typeof performance.mark !== 'function') return;
  performance.clearMarks('diff report read');
  performance.mark('diff report read');
}

export interface DiffRequest {
  model: DiffModel | null;
  loading: boolean;
  error: string | null;
  selectedSheet: string;
  selectSheet: (sheet: string) => void;
}

export function useDiffRequest(
  a: string | null,
  b: string | null,
  retries: number,
  entry: RingEntry | null,
): DiffRequest {
  const both = a !== null && b !== null;
  const request = `${a}:${b}:${retries}`;
  const [state, setState] = useState<DiffRequestState>(() => ({
    request,
    model: null,
    loading: both,
    error: null,
    selectedSheet: '',
  }));
  // The side the view was entered from counts only for the first pair shown.
  const entrySide = useRef<{ side: RingEntry | null; key: string }>({
    side: entry,
    key: `${a}:${b}`,
  });

  useEffect(() => {
    const current = `${a}:${b}:${retries}`;
    setState({
      request: current,
      model: null,
      loading: a !== null && b !== null,
      error: null,
      selectedSheet: '',
    });
    if (`${a}:${b}` !== entrySide.current.key) entrySide.current.side = null;
    if (a === null || b === null) return;

    let live = true;
    const timer = window.setTimeout(() => {
      if (!live) return;
      live = false;
      setState({
        request: current,
        model: null,
        loading: false,
        error: DIFF_TIMEOUT_TEXT,
        selectedSheet: '',
      });
    }, DIFF_TIME_LIMIT_MS);
    invokeCommand<DiffReport>('get_diff', { snapshotAId: a, snapshotBId: b }).then(
      (report) => {
        if (!live) return;
        live = false;
        window.clearTimeout(timer);
        markRead();
        const model = buildDiffModel(report);
        const { sheets } = model;
        const fromEnd = entrySide.current.side === 'last';
        entrySide.current.side = null;
        setState({
          request: current,
          model,
          loading: false,
          error: null,
          selectedSheet: (fromEnd ? sheets[sheets.length - 1] : sheets[0]) ?? '',
        });
      },
      (failure: unknown) => {
        if (!live) return;
        live = false;
        window.clearTimeout(timer);
        setState({
          request: current,
          model: null,
          loading: false,
          error: `Failed to compute diff: ${failureMessage(failure)}`,
          selectedSheet: '',
        });
      },
    );
    return () => {
      live = false;
      window.clearTimeout(timer);
    };
  }, [a, b, retries]);

  // Until the effect has started the newest request, the last state belongs
  // to an older pair and is not shown.
  if (state.request !== request) {
    return { model: null, loading: both, error: null, selectedSheet: '', selectSheet: () => {} };
  }
  return {
    model: state.model,
    loading: state.loading,
    error: state.error,
    selectedSheet: state.selectedSheet,
    selectSheet: (sheet) => setState((current) => ({ ...current, selectedSheet: sheet })),
  };
}
