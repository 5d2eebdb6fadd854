import { useLayoutEffect } from 'react';
import { PRODUCT_NAME } from '../product';

/** Names the window after the view while it is shown: "<label> — MORVEK". */
export function useDocumentTitle(label: string): void {
  // With the commit, so the window is never named after the view it left.
  useLayoutEffect(() => {
    document.title = `${label} — ${PRODUCT_NAME}`;
  }, [label]);
}
