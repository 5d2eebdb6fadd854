// The geometry of a workbook's version graph: where each snapshot sits, how
// big the drawing is, where the canvas first looks, the mini overview, node
// labels, and the colours and shapes of lanes and edges. Pure functions with
// no React and no state, so they can be checked by tables and timed alone.
import type { GraphEdgeData, GraphNodeData } from '../history/historyModel';

export const COLUMN_WIDTH = 212;
export const LANE_HEIGHT = 112;
export const NODE_WIDTH = 180;
export const NODE_HEIGHT = 80;
export const COLUMN_GAP = COLUMN_WIDTH - NODE_WIDTH;
export const LANE_COLOURS = [
  '#2d7a4f',
  '#0284c7',
  '#7c3aed',
  '#ca8a04',
  '#dc2626',
  '#0891b2',
] as const;
export const ARCHIVED_COLOUR = '#9c9a94';
export const FIT_MARGIN = 32;
export const READABLE_ZOOM = 0.8;
export const LARGEST_FIT_ZOOM = 1;
export const SMALLEST_CANVAS_HEIGHT = 200;
export const OVERVIEW_WIDTH = 200;
export const OVERVIEW_HEIGHT = 64;
export const OVERVIEW_MARGIN = 8;
export const LABEL_LENGTH = 40;
export const OVERVIEW_ARCHIVED_COLOUR = 'var(--color-text-tertiary, #9ca3af)';

export interface NodePosition {
  x: number;
  y: number;
  lane: number;
}

/** Node id -> position; iteration order is the layout's topological order. */
export type GraphPositions = Map<string, NodePosition>;

export interface GraphBounds {
  x: number;
  y: number;
  width: number;
  height: number;
  latestId: string | null;
}

export interface Viewport {
  x: number;
  y: number;
  zoom: number;
}

type LayoutNode = Pick<GraphNodeData, 'id' | 'timestamp'>;
type LayoutEdge = Pick<GraphEdgeData, 'source' | 'target'>;

function timeOf(timestamp: string): number {
  const ms = Date.parse(timestamp);
  return Number.isNaN(ms) ? 0 : ms;
}

/** A binary min-heap of whole numbers. */
class IndexHeap {
  private readonly items: number[] = [];

  get size(): number {
    return this.items.length;
  }

  push(value: number): void {
    const items = this.items;
    let at = items.length;
    items.push(value);
    while (at > 0) {
      const parent = (at - 1) >> 1;
      if (items[parent]! <= value) break;
      items[at] = items[parent]!;
      at = parent;
    }
    items[at] = value;
  }

  pop(): number {
    const items = this.items;
    const top = items[0]!;
    const last = items.pop()!;
    if (items.length > 0) {
      let at = 0;
      const count = items.length;
      for (;;) {
        const left = at * 2 + 1;
        if (left >= count) break;
        const right = left + 1;
        const child = right < count && items[right]! < items[left]! ? right : left;
        if (items[child]! >= last) break;
        items[at] = items[child]!;
        at = child;
      }
      items[at] = last;
    }
    return top;
  }
}

/**
 * Places every node in a column of its own (topological order, oldest first
 * among the ready ones) and in a lane: a node stays on its main parent's lane
 * when it is that parent's first child, and opens a new lane otherwise.
 * A damaged history (a parent cycle) still draws: the nodes caught in it are
 * appended in time order.
 */
export function layout_history_graph(
  nodes: readonly LayoutNode[],
  edges: readonly LayoutEdge[],
): GraphPositions {
  const positions: GraphPositions = new Map();
  const count = nodes.length;
  if (count === 0) return positions;

  const times = new Float64Array(count);
  for (let index = 0; index < count; index += 1) times[index] = timeOf(nodes[index]!.timestamp);
  const sorted = Array.from({ length: count }, (_, index) => index);
  sorted.sort((a, b) => {
    const byTime = times[a]! - times[b]!;
    if (byTime !== 0) return byTime;
    const idA = nodes[a]!.id;
    const idB = nodes[b]!.id;
    return idA < idB ? -1 : idA > idB ? 1 : 0;
  });
  // Everything below works on sorted indices.
  const sortedIndexOf = new Map<string, number>();
  for (let index = 0; index < count; index += 1)
    sortedIndexOf.set(nodes[sorted[index]!]!.id, index);

  // Most nodes have one parent and one child: lists are made only when used.
  const parents: (number[] | undefined)[] = new Array(count);
  const children: (number[] | undefined)[] = new Array(count);
  const inDegree = new Int32Array(count);
  for (const edge of edges) {
    const source = sortedIndexOf.get(edge.source);
    const target = sortedIndexOf.get(edge.target);
    if (source === undefined || target === undefined) continue;
    const list = parents[target];
    if (list === undefined) parents[target] = [source];
    else if (list.includes(source)) continue;
    else list.push(source);
    inDegree[target] = inDegree[target]! + 1;
    const down = children[source];
    if (down === undefined) children[source] = [target];
    else down.push(target);
  }

  const heap = new IndexHeap();
  for (let index = 0; index < count; index += 1) if (inDegree[index] === 0) heap.push(index);
  const order: number[] = [];
  while (heap.size > 0) {
    const index = heap.pop();
    order.push(index);
    const down = children[index];
    if (down === undefined) continue;
    for (const child of down) {
      inDegree[child] = inDegree[child]! - 1;
      if (inDegree[child] === 0) heap.push(child);
    }
  }
  if (order.length < count) {
    for (let index = 0; index < count; index += 1) if (inDegree[index]! > 0) order.push(index);
  }

  const topoPosition = new Int32Array(count);
  for (let position = 0; position < count; position += 1) topoPosition[order[position]!] = position;

  const firstChild = new Int32Array(count).fill(-1);
  for (const index of order) {
    const own = parents[index];
    if (own === undefined) continue;
    for (const parent of own) {
      if (firstChild[parent] === -1) firstChild[parent] = index;
    }
  }

  // A parent caught in a cycle may come after its child; its lane is then
  // not known yet, and the child falls back to lane 0.
  const lane = new Int32Array(count).fill(-1);
  let lanesUsed = 0;
  for (const index of order) {
    const own = parents[index];
    if (own === undefined) {
      lane[index] = 0;
      continue;
    }
    let main = own[0]!;
    for (const parent of own) if (topoPosition[parent]! < topoPosition[main]!) main = parent;
    if (lane[main]! < 0) {
      lane[index] = 0;
    } else if (firstChild[main] === index) {
      lane[index] = lane[main]!;
    } else {
      lanesUsed += 1;
      lane[index] = lanesUsed;
    }
  }

  order.forEach((index, position) => {
    const laneOf = lane[index]!;
    positions.set(nodes[sorted[index]!]!.id, {
      x: position * COLUMN_WIDTH,
      y: laneOf * LANE_HEIGHT,
      lane: laneOf,
    });
  });
  return positions;
}

/** The smallest rectangle around every node box, and the rightmost node. */
export function graph_bounds(positions: GraphPositions): GraphBounds {
  if (positions.size === 0) {
    return { x: 0, y: 0, width: NODE_WIDTH, height: NODE_HEIGHT, latestId: null };
  }
  let left = Infinity;
  let top = Infinity;
  let right = -Infinity;
  let bottom = -Infinity;
  let latestId: string | null = null;
  for (const [id, position] of positions) {
    left = Math.min(left, position.x);
    top = Math.min(top, position.y);
    right = Math.max(right, position.x + NODE_WIDTH);
    bottom = Math.max(bottom, position.y + NODE_HEIGHT);
    latestId = id;
  }
  return { x: left, y: top, width: right - left, height: bottom - top, latestId };
}

/** The zoom at which the bounds fit the canvas less its margins, never enlarging. */
export function fit_zoom(bounds: GraphBounds, width: number, height: number): number {
  const room = FIT_MARGIN * 2;
  return Math.min(
    Math.max(1, width - room) / bounds.width,
    Math.max(1, height - room) / bounds.height,
    LARGEST_FIT_ZOOM,
  );
}

export function fits_readably(bounds: GraphBounds, width: number, height: number): boolean {
  return fit_zoom(bounds, width, height) >= READABLE_ZOOM;
}

/**
 * Where a graph is first shown: centred when it fits at a readable size,
 * else at the readable zoom with the latest node near the right edge.
 */
export function fit_viewport(
  bounds: GraphBounds,
  latest: NodePosition | null | undefined,
  width: number,
  height: number,
): Viewport {
  const fit = fit_zoom(bounds, width, height);
  const zoom = Math.max(fit, READABLE_ZOOM);
  const centreY = height / 2 - (bounds.y + bounds.height / 2) * zoom;
  if (fit >= READABLE_ZOOM || latest === null || latest === undefined) {
    return { x: width / 2 - (bounds.x + bounds.width / 2) * zoom, y: centreY, zoom };
  }
  const x = width - FIT_MARGIN - (latest.x + NODE_WIDTH) * zoom;
  const fitsHeight = bounds.height * zoom <= Math.max(1, height - FIT_MARGIN * 2);
  const y = fitsHeight ? centreY : height / 2 - (latest.y + NODE_HEIGHT / 2) * zoom;
  return { x, y, zoom };
}

export function canvas_height(bounds: GraphBounds, cap: number): number {
  return Math.round(
    Math.min(cap, Math.max(SMALLEST_CANVAS_HEIGHT, bounds.height + FIT_MARGIN * 2)),
  );
}

export function is_whole_graph_visible(
  bounds: GraphBounds,
  viewport: Viewport,
  width: number,
  height: number,
): boolean {
  const zoom = viewport.zoom === 0 ? 1 : viewport.zoom;
  const left = -viewport.x / zoom;
  const top = -viewport.y / zoom;
  const tolerance = 1 / zoom;
  return (
    bounds.x >= left - tolerance &&
    bounds.y >= top - tolerance &&
    bounds.x + bounds.width <= left + width / zoom + tolerance &&
    bounds.y + bounds.height <= top + height / zoom + tolerance
  );
}

export interface OverviewPath {
  color: string;
  d: string;
}

export interface OverviewGeometry {
  scale: number;
  offsetX: number;
  offsetY: number;
  paths: OverviewPath[];
}

export function overview_geometry(
  positions: GraphPositions,
  nodesById: ReadonlyMap<string, Pick<GraphNodeData, 'state'>>,
): OverviewGeometry {
  const bounds = graph_bounds(positions);
  const inner = OVERVIEW_MARGIN * 2;
  const scale = Math.min(
    (OVERVIEW_WIDTH - inner) / bounds.width,
    (OVERVIEW_HEIGHT - inner) / bounds.height,
  );
  const offsetX = (OVERVIEW_WIDTH - bounds.width * scale) / 2 - bounds.x * scale;
  const offsetY = (OVERVIEW_HEIGHT - bounds.height * scale) / 2 - bounds.y * scale;
  const width = Math.max(1, Math.round(NODE_WIDTH * scale));
  const height = Math.max(1, Math.round(NODE_HEIGHT * scale));
  // Zoomed far out, many boxes land on the same pixels; each is drawn once.
  const byColour = new Map<string, Set<string>>();
  for (const [id, position] of positions) {
    const colour =
      nodesById.get(id)?.state === 'Archived'
        ? OVERVIEW_ARCHIVED_COLOUR
        : lane_colour(position.lane);
    const x = Math.round(position.x * scale + offsetX);
    const y = Math.round(position.y * scale + offsetY);
    let rects = byColour.get(colour);
    if (rects === undefined) {
      rects = new Set();
      byColour.set(colour, rects);
    }
    rects.add(`M${x} ${y}h${width}v${height}h-${width}Z`);
  }
  const paths = [...byColour].map(([color, rects]) => ({ color, d: [...rects].join('') }));
  return { scale, offsetX, offsetY, paths };
}

export interface OverviewRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** The part of the graph the canvas shows, in the overview's coordinates. */
export function overview_viewport(
  geometry: OverviewGeometry,
  viewport: Viewport,
  width: number,
  height: number,
): OverviewRect {
  const zoom = viewport.zoom === 0 ? 1 : viewport.zoom;
  const { scale, offsetX, offsetY } = geometry;
  return {
    x: (-viewport.x / zoom) * scale + offsetX,
    y: (-viewport.y / zoom) * scale + offsetY,
    width: Math.max(2, (width / zoom) * scale),
    height: Math.max(2, (height / zoom) * scale),
  };
}

const SAVED_IN_EXCEL = /^Saved in Excel \(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} UTC\)$/;

export function node_label(message: string): string {
  if (SAVED_IN_EXCEL.test(message)) return 'Saved in Excel';
  if (message.length > LABEL_LENGTH) return `${message.slice(0, LABEL_LENGTH)}...`;
  return message;
}

export function lane_colour(lane: number): string {
  const count = LANE_COLOURS.length;
  return LANE_COLOURS[((Math.trunc(lane) % count) + count) % count]!;
}

export interface EdgeStyle {
  color: string;
  width: number;
  opacity: number;
  animated: false;
  /** Corner radius of the step path. */
  borderRadius: number;
  /** Set for a branch: the vertical run sits this far out of the source handle. */
  sourceOffset: number | null;
}

export function edge_style(
  source: NodePosition | undefined,
  target: NodePosition | undefined,
): EdgeStyle {
  const lane = target?.lane ?? source?.lane ?? 0;
  const sourceLane = source?.lane ?? lane;
  const branch = sourceLane !== lane;
  return {
    color: lane_colour(lane),
    width: source !== undefined && target !== undefined && source.lane !== target.lane ? 2.5 : 2,
    opacity: 0.7,
    animated: false,
    borderRadius: branch ? 12 : 20,
    sourceOffset: branch ? COLUMN_GAP / 2 : null,
  };
}

export interface Point {
  x: number;
  y: number;
}

/**
 * The SVG path of an edge from the source's outgoing handle to the target's
 * incoming one: out horizontally, one vertical run, then horizontally into
 * the target, each corner rounded by the style's radius where the segments
 * beside it leave room. A branch makes its vertical run `sourceOffset` out of
 * the source; any other edge halfway between the two handles.
 */
export function edge_path(
  source: Point,
  target: Point,
  style: Pick<EdgeStyle, 'borderRadius' | 'sourceOffset'>,
): string {
  if (source.y === target.y) return `M${source.x} ${source.y}L${target.x} ${target.y}`;
  const runX = source.x + (style.sourceOffset ?? (target.x - source.x) / 2);
  const rise = Math.abs(target.y - source.y);
  const down = Math.sign(target.y - source.y);
  const out = Math.sign(runX - source.x);
  const into = Math.sign(target.x - runX);
  // The first and last segments each carry one corner; the vertical run
  // shares its length between two.
  const first = Math.min(style.borderRadius, Math.abs(runX - source.x), rise / 2);
  const last = Math.min(style.borderRadius, Math.abs(target.x - runX), rise / 2);
  return (
    `M${source.x} ${source.y}` +
    `L${runX - out * first} ${source.y}` +
    `Q${runX} ${source.y} ${runX} ${source.y + down * first}` +
    `L${runX} ${target.y - down * last}` +
    `Q${runX} ${target.y} ${runX + into * last} ${target.y}` +
    `L${target.x} ${target.y}`
  );
}

/** A text that changes whenever any position does, in layout order. */
export function layout_signature(positions: GraphPositions): string {
  const parts: string[] = [];
  for (const [id, position] of positions) parts.push(`${id}:${position.x},${position.y}`);
  return parts.join('|');
}

/**
 * Remembers the last layout and returns it again while the input describes
 * the same graph (the same node ids and times and the same edges), so a
 * re-render with fresh but equal arrays costs a signature, not a layout.
 */
export function createLayoutMemo(): (
  nodes: readonly LayoutNode[],
  edges: readonly LayoutEdge[],
) => GraphPositions {
  let lastKey: string | null = null;
  let lastPositions: GraphPositions = new Map();
  return (nodes, edges) => {
    const key =
      nodes.map((node) => `${node.id}@${node.timestamp}`).join('|') +
      '#' +
      edges.map((edge) => `${edge.source}>${edge.target}`).join('|');
    if (key !== lastKey) {
      lastPositions = layout_history_graph(nodes, edges);
      lastKey = key;
    }
    return lastPositions;
  };
}
