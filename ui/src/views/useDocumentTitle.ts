import { useEffect } from 'react';
import { PRODUCT_NAME } from '../product';

/** Names the window after the view while it is shown: "<label> — MORVEK". */
export function useDocumentTitle(label: string): void {
  useEffect(() => {
    document.title = `${label} — ${PRODUCT_NAME}`;
  }, [label]);
}
