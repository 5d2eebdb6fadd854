// Moving through the List with the keyboard. The stops are the enabled
// checkboxes that carry `data-list-nav`, in document order: each workbook's
// select-all checkbox, then the checkboxes of the rows on its current page.
// Scrolling is measured against the part of the main area that the fixed
// status bar does not cover, so a row is never "reached" behind the bar.

export const NAV_SELECTOR = 'input[type="checkbox"][data-list-nav]:not(:disabled)';
const ROW_SELECTOR = '.snapshot-card, .workbook-header';
const SCROLL_MARGIN_PX = 6;
const TOLERANCE_PX = 0.5;

interface Band {
  top: number;
  bottom: number;
}

export interface ListNavigatorOptions {
  list: () => HTMLElement | null;
  /** Expands or collapses a workbook section. */
  toggleWorkbook: (workbookId: string) => void;
}

export interface ListNavigator {
  step: (delta: 1 | -1) => void;
  page: (delta: 1 | -1) => void;
  first: () => void;
  last: () => void;
  collapse: () => void;
  expand: () => void;
  /** True when the list keys should act rather than be left to a scrolling element. */
  keysApply: () => boolean;
  /** Records the row of a newly focused element inside the list as the cursor. */
  noteFocus: (target: Element) => void;
}

function rowOf(element: Element): HTMLElement | null {
  return element.closest<HTMLElement>(ROW_SELECTOR);
}

function navOfRow(row: Element | null): HTMLInputElement | null {
  return row?.querySelector<HTMLInputElement>(NAV_SELECTOR) ?? null;
}

function mainOf(list: HTMLElement | null): HTMLElement | null {
  return (
    list?.closest<HTMLElement>('.app-main') ?? document.querySelector<HTMLElement>('.app-main')
  );
}

function bandOf(main: HTMLElement): Band {
  const rect = main.getBoundingClientRect();
  let bottom = rect.bottom;
  const bar = document.querySelector('.status-bar')?.getBoundingClientRect();
  if (bar !== undefined && bar.top < bottom && bar.bottom > rect.top) bottom = bar.top;
  return { top: rect.top, bottom };
}

function isVerticalScroller(element: Element): boolean {
  if (element.scrollHeight - element.clientHeight <= 1) return false;
  const overflow = window.getComputedStyle(element).overflowY;
  return overflow === 'auto' || overflow === 'scroll';
}

export function createListNavigator({ list, toggleWorkbook }: ListNavigatorOptions): ListNavigator {
  let cursor: HTMLInputElement | null = null;

  const stops = (): HTMLInputElement[] => {
    const container = list();
    return container === null
      ? []
      : [...container.querySelectorAll<HTMLInputElement>(NAV_SELECTOR)];
  };

  const fullyVisible = (element: HTMLElement, band: Band | null): boolean => {
    if (band === null) return true;
    const rect = (rowOf(element) ?? element).getBoundingClientRect();
    return rect.top >= band.top - TOLERANCE_PX && rect.bottom <= band.bottom + TOLERANCE_PX;
  };

  const currentStop = (): HTMLInputElement | null => {
    const container = list();
    const active = document.activeElement;
    if (container !== null && active !== null && container.contains(active)) {
      const row = rowOf(active);
      const nav = navOfRow(row);
      if (nav !== null) return nav;
    }
    return cursor?.isConnected ? cursor : null;
  };

  const moveTo = (element: HTMLInputElement) => {
    const main = mainOf(list());
    if (main !== null) {
      const band = bandOf(main);
      const rect = (rowOf(element) ?? element).getBoundingClientRect();
      if (rect.bottom > band.bottom) main.scrollTop += rect.bottom - band.bottom + SCROLL_MARGIN_PX;
      else if (rect.top < band.top) main.scrollTop -= band.top - rect.top + SCROLL_MARGIN_PX;
    }
    element.focus({ preventScroll: true });
    cursor = element;
  };

  const firstVisible = (all: HTMLInputElement[], band: Band | null) =>
    all.findIndex((element) => fullyVisible(element, band));

  const step = (delta: 1 | -1) => {
    const all = stops();
    if (all.length === 0) return;
    const main = mainOf(list());
    const band = main === null ? null : bandOf(main);
    const current = currentStop();
    const index = current === null ? -1 : all.indexOf(current);
    if (index < 0 || !fullyVisible(all[index]!, band)) {
      moveTo(all[Math.max(0, firstVisible(all, band))]!);
      return;
    }
    moveTo(all[Math.min(all.length - 1, Math.max(0, index + delta))]!);
  };

  const page = (delta: 1 | -1) => {
    const all = stops();
    if (all.length === 0) return;
    const end = delta === 1 ? all[all.length - 1]! : all[0]!;
    const main = mainOf(list());
    if (main === null) {
      moveTo(end);
      return;
    }
    const band = bandOf(main);
    const current = currentStop();
    const currentIndex = current === null ? -1 : all.indexOf(current);
    const noted = currentIndex >= 0 && fullyVisible(all[currentIndex]!, band) ? currentIndex : null;
    const before = main.scrollTop;
    main.scrollTop += delta * Math.max(40, band.bottom - band.top - 48);
    const moved = Math.abs(main.scrollTop - before) >= 1;
    const found = firstVisible(all, bandOf(main));
    const ahead = noted === null || (delta === 1 ? found > noted : found >= 0 && found < noted);
    moveTo(found >= 0 && moved && ahead ? all[found]! : end);
  };

  const sectionOf = (element: Element) => element.closest<HTMLElement>('.workbook-accordion');
  const isExpanded = (section: HTMLElement) =>
    section.querySelector('.accordion-header')?.getAttribute('aria-expanded') === 'true';

  const collapse = () => {
    const current = currentStop();
    const section = current === null ? null : sectionOf(current);
    if (section === null || !isExpanded(section)) return;
    const selectAll = section.querySelector<HTMLInputElement>('.workbook-select-all');
    const id = selectAll?.dataset.workbookId;
    if (selectAll === null || id === undefined) return;
    moveTo(selectAll);
    toggleWorkbook(id);
  };

  const expand = () => {
    const current = currentStop();
    const section = current === null ? null : sectionOf(current);
    if (current === null || section === null) return;
    const id = current.dataset.workbookId;
    if (!isExpanded(section)) {
      if (id === undefined) return;
      moveTo(current);
      toggleWorkbook(id);
      return;
    }
    if (!current.classList.contains('workbook-select-all')) return;
    const all = stops();
    const next = all[all.indexOf(current) + 1];
    if (next !== undefined && sectionOf(next) === section) moveTo(next);
  };

  const keysApply = () => {
    const container = list();
    const active = document.activeElement;
    if (container !== null && active !== null && container.contains(active)) return true;
    const main = mainOf(container);
    for (let element = active; element !== null; element = element.parentElement) {
      if (element === main || element === document.body || element === document.documentElement) {
        break;
      }
      if (isVerticalScroller(element)) return false;
    }
    return true;
  };

  return {
    step,
    page,
    first: () => {
      const all = stops();
      if (all.length > 0) moveTo(all[0]!);
    },
    last: () => {
      const all = stops();
      if (all.length > 0) moveTo(all[all.length - 1]!);
    },
    collapse,
    expand,
    keysApply,
    noteFocus: (target) => {
      const nav = navOfRow(rowOf(target));
      if (nav !== null) cursor = nav;
    },
  };
}
