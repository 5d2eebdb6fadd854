// jsdom lays nothing out: every element measures 0 x 0 and there is no
// ResizeObserver or DOMMatrix. The graph canvas needs all three to draw its
// nodes, so tests of the Graph give it a fixed-size window to draw in.
import { vi } from 'vitest';

export interface CanvasDomSize {
  /** Width of the graph canvas and of the timeline's scroller. */
  width: number;
}

function heightOf(element: HTMLElement): number {
  if (element.classList.contains('react-flow__node')) return 80;
  if (element.style.height.endsWith('px')) return parseFloat(element.style.height);
  const area = element.closest<HTMLElement>('.graph-viewer-canvas');
  return area === null ? 0 : parseFloat(area.style.height) || 0;
}

function widthOf(element: HTMLElement, canvasWidth: number): number {
  if (element.classList.contains('react-flow__node')) return 180;
  if (element.closest('.graph-viewer') !== null) return canvasWidth;
  return 0;
}

class StubResizeObserver {
  constructor(private readonly callback: ResizeObserverCallback) {}
  observe(): void {}
  unobserve(): void {}
  disconnect(): void {}
  /** Unused: sizes here never change after the first measurement. */
  trigger(): void {
    this.callback([], this as unknown as ResizeObserver);
  }
}

class StubDOMMatrixReadOnly {
  readonly m22: number;
  constructor(transform?: string) {
    const scale = /scale\(([\d.]+)\)/.exec(transform ?? '');
    this.m22 = scale === null ? 1 : Number(scale[1]);
  }
}

/** Installs the stand-ins until the test ends (vitest restores the spies). */
export function installCanvasDom({ width }: CanvasDomSize = { width: 1000 }): void {
  vi.stubGlobal('ResizeObserver', StubResizeObserver);
  vi.stubGlobal('DOMMatrixReadOnly', StubDOMMatrixReadOnly);
  vi.spyOn(HTMLElement.prototype, 'offsetWidth', 'get').mockImplementation(function (
    this: HTMLElement,
  ) {
    return widthOf(this, width);
  });
  vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get').mockImplementation(function (
    this: HTMLElement,
  ) {
    return heightOf(this);
  });
  vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockImplementation(function (
    this: HTMLElement,
  ) {
    return widthOf(this, width);
  });
  vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockImplementation(function (
    this: HTMLElement,
  ) {
    return heightOf(this);
  });
}
