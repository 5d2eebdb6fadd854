import { describe, expect, it } from 'vitest';
import {
  canvas_height,
  createLayoutMemo,
  edge_path,
  edge_style,
  fit_viewport,
  fit_zoom,
  fits_readably,
  graph_bounds,
  is_whole_graph_visible,
  lane_colour,
  layout_history_graph,
  layout_signature,
  node_label,
  overview_geometry,
  overview_viewport,
  NODE_HEIGHT,
  NODE_WIDTH,
  type GraphPositions,
} from './historyLayout';

const T0 = Date.UTC(2026, 0, 1);

/** "A<B" style: each node name with its minute, then parent links as child<parent. */
function graph(shape: { nodes: Record<string, number>; links?: [string, string][] }) {
  const nodes = Object.entries(shape.nodes).map(([id, minute]) => ({
    id,
    timestamp: new Date(T0 + minute * 60_000).toISOString(),
  }));
  const edges = (shape.links ?? []).map(([parent, child]) => ({
    source: parent,
    target: child,
  }));
  return { nodes, edges };
}

function placed(positions: GraphPositions) {
  return [...positions].map(([id, { x, y, lane }]) => `${id}@${x},${y},${lane}`);
}

describe('layout_history_graph', () => {
  it.each<[string, Parameters<typeof graph>[0], string[]]>([
    [
      'a straight line',
      {
        nodes: { A: 0, B: 1, C: 2 },
        links: [
          ['A', 'B'],
          ['B', 'C'],
        ],
      },
      ['A@0,0,0', 'B@212,0,0', 'C@424,0,0'],
    ],
    [
      'a fork, the older child keeping the lane',
      {
        nodes: { A: 0, B: 1, C: 2 },
        links: [
          ['A', 'B'],
          ['A', 'C'],
        ],
      },
      ['A@0,0,0', 'B@212,0,0', 'C@424,112,1'],
    ],
    [
      'a fork whose newer child was listed first',
      {
        nodes: { A: 0, C: 1, B: 2 },
        links: [
          ['A', 'B'],
          ['A', 'C'],
        ],
      },
      ['A@0,0,0', 'C@212,0,0', 'B@424,112,1'],
    ],
    ['two roots in time order', { nodes: { Y: 5, X: 1 } }, ['X@0,0,0', 'Y@212,0,0']],
    [
      'equal times ordered by id in character-code order',
      { nodes: { b: 0, B: 0, a: 0 } },
      ['B@0,0,0', 'a@212,0,0', 'b@424,0,0'],
    ],
    [
      'a node whose parent was filtered out is a root',
      { nodes: { A: 0, C: 2 }, links: [['gone', 'C']] },
      ['A@0,0,0', 'C@212,0,0'],
    ],
    [
      'a cycle beside a root: the root first, then the cycle in time order',
      {
        nodes: { R: 5, A: 1, B: 2 },
        links: [
          ['A', 'B'],
          ['B', 'A'],
        ],
      },
      ['R@0,0,0', 'A@212,0,0', 'B@424,0,0'],
    ],
    [
      'a cycle below a placed node draws in lane 0 rather than failing',
      {
        nodes: { R: 0, A: 1, B: 2 },
        links: [
          ['R', 'A'],
          ['A', 'B'],
          ['B', 'A'],
        ],
      },
      ['R@0,0,0', 'A@212,0,0', 'B@424,0,0'],
    ],
    [
      'a revert: the restored version branches off the old one',
      {
        nodes: { A: 0, B: 1, C: 2, R: 3 },
        links: [
          ['A', 'B'],
          ['B', 'C'],
          ['A', 'R'],
        ],
      },
      ['A@0,0,0', 'B@212,0,0', 'C@424,0,0', 'R@636,112,1'],
    ],
    [
      'a merge stays in its main parent’s lane when it is that parent’s first child',
      {
        nodes: { A: 0, B: 1, C: 2, D: 3, M: 4 },
        links: [
          ['A', 'B'],
          ['A', 'C'],
          ['A', 'D'],
          ['D', 'M'],
          ['B', 'M'],
        ],
      },
      // The main parent is B, placed before D, even though D is listed first.
      ['A@0,0,0', 'B@212,0,0', 'C@424,112,1', 'D@636,224,2', 'M@848,0,0'],
    ],
    [
      'a merge whose main parent already has a first child opens a lane',
      {
        nodes: { A: 0, B: 1, C: 2, X: 3, M: 4 },
        links: [
          ['A', 'B'],
          ['A', 'C'],
          ['B', 'X'],
          ['C', 'M'],
          ['B', 'M'],
        ],
      },
      ['A@0,0,0', 'B@212,0,0', 'C@424,112,1', 'X@636,0,0', 'M@848,224,2'],
    ],
    ['nothing', { nodes: {} }, []],
  ])('%s', (_name, shape, expected) => {
    const { nodes, edges } = graph(shape);
    expect(placed(layout_history_graph(nodes, edges))).toEqual(expected);
  });

  it('reads an unparseable timestamp as time 0, before every real time', () => {
    const nodes = [
      { id: 'late', timestamp: '2026-01-01T00:00:00.000Z' },
      { id: 'zz-broken', timestamp: 'not a time' },
    ];
    expect(placed(layout_history_graph(nodes, []))).toEqual(['zz-broken@0,0,0', 'late@212,0,0']);
  });

  it('counts a parent given twice once', () => {
    const { nodes } = graph({ nodes: { A: 0, B: 1, C: 2 } });
    const edges = [
      { source: 'A', target: 'B' },
      { source: 'A', target: 'B' },
      { source: 'A', target: 'C' },
    ];
    expect(placed(layout_history_graph(nodes, edges))).toEqual([
      'A@0,0,0',
      'B@212,0,0',
      'C@424,112,1',
    ]);
  });
});

describe('graph_bounds', () => {
  it('measures the node boxes and names the last node in layout order', () => {
    const { nodes, edges } = graph({
      nodes: { A: 0, B: 1, C: 2 },
      links: [
        ['A', 'B'],
        ['A', 'C'],
      ],
    });
    expect(graph_bounds(layout_history_graph(nodes, edges))).toEqual({
      x: 0,
      y: 0,
      width: 424 + 180,
      height: 112 + 80,
      latestId: 'C',
    });
  });

  it('gives one node box and no latest node for an empty layout', () => {
    expect(graph_bounds(new Map())).toEqual({
      x: 0,
      y: 0,
      width: 180,
      height: 80,
      latestId: null,
    });
  });
});

function line(count: number, lanes = 1) {
  const positions: GraphPositions = new Map();
  for (let i = 0; i < count; i += 1) {
    const lane = i % lanes;
    positions.set(`n${i}`, { x: i * 212, y: lane * 112, lane });
  }
  return positions;
}

describe('fitting', () => {
  it('centres a single node at zoom 1', () => {
    const positions = line(1);
    const bounds = graph_bounds(positions);
    expect(fit_viewport(bounds, positions.get('n0'), 800, 200)).toEqual({
      x: 310,
      y: 60,
      zoom: 1,
    });
  });

  it('shows a long line at the readable zoom with the newest node 32 px from the right', () => {
    const positions = line(50);
    const bounds = graph_bounds(positions);
    expect(fit_zoom(bounds, 1000, 200)).toBeCloseTo(0.0886, 4);
    const viewport = fit_viewport(bounds, positions.get('n49'), 1000, 200);
    expect(viewport.zoom).toBe(0.8);
    expect(viewport.x).toBeCloseTo(-7486.4, 6);
    expect(viewport.y).toBeCloseTo(68, 6);
    expect((49 * 212 + 180) * viewport.zoom + viewport.x).toBeCloseTo(1000 - 32, 6);
  });

  it('centres five nodes over two lanes', () => {
    const positions = line(5, 2);
    const bounds = graph_bounds(positions);
    const viewport = fit_viewport(bounds, positions.get('n4'), 1000, 256);
    expect(viewport.zoom).toBeCloseTo(0.9105, 4);
    expect(viewport.x).toBeCloseTo(32, 6);
  });

  // A graph fits readably when its fitting zoom is at least 0.8: exactly 0.8
  // counts, with the canvas's width or its height as the limit.
  it.each([
    [865, 1000, true],
    [864, 1000, true],
    [863, 1000, false],
    [2000, 144, true],
    [2000, 143, false],
  ])('in a canvas %i x %i a 1000 x 100 graph fits readably: %s', (width, height, fits) => {
    const bounds = { x: 0, y: 0, width: 1000, height: 100, latestId: null };
    expect(fits_readably(bounds, width, height)).toBe(fits);
  });

  it('centres the newest node vertically when the graph is too tall as well', () => {
    const positions: GraphPositions = new Map();
    for (let i = 0; i < 30; i += 1) positions.set(`n${i}`, { x: i * 212, y: i * 112, lane: i });
    const bounds = graph_bounds(positions);
    const viewport = fit_viewport(bounds, positions.get('n29'), 1000, 440);
    expect(viewport.zoom).toBe(0.8);
    expect(viewport.y).toBeCloseTo(220 - (29 * 112 + 40) * 0.8, 6);
  });

  it.each([
    [1, 200],
    [2, 256],
    [3, 368],
    [4, 440],
    [9, 440],
  ])('gives %i lane(s) a canvas of %i px under a cap of 440', (lanes, height) => {
    expect(canvas_height(graph_bounds(line(lanes, lanes)), 440)).toBe(height);
  });

  it.each([
    ['whole graph in view', { x: 10, y: 10, zoom: 1 }, true],
    ['panned half a node off', { x: -90, y: 10, zoom: 1 }, false],
    ['just within the tolerance', { x: -0.5, y: 0, zoom: 1 }, true],
    ['zoomed in past the canvas', { x: 0, y: 0, zoom: 2 }, false],
    ['a zoom of 0 read as 1', { x: 10, y: 10, zoom: 0 }, true],
  ])('is_whole_graph_visible: %s', (_name, viewport, visible) => {
    expect(is_whole_graph_visible(graph_bounds(line(2)), viewport, 600, 200)).toBe(visible);
  });
});

describe('overview_geometry', () => {
  it('draws one node at scale 0.6, centred', () => {
    const geometry = overview_geometry(line(1), new Map([['n0', { state: 'Active' as const }]]));
    expect(geometry.scale).toBeCloseTo(0.6, 10);
    expect(geometry.paths).toEqual([{ color: '#2d7a4f', d: 'M46 8h108v48h-108Z' }]);
  });

  it('groups boxes by colour, archived ones in the tertiary colour, each box once', () => {
    const positions: GraphPositions = new Map([
      ['a', { x: 0, y: 0, lane: 0 }],
      ['b', { x: 212, y: 112, lane: 1 }],
      ['c', { x: 424, y: 0, lane: 0 }],
      ['d', { x: 636, y: 0, lane: 0 }],
    ]);
    const states = new Map([
      ['a', { state: 'Active' as const }],
      ['b', { state: 'Active' as const }],
      ['c', { state: 'Archived' as const }],
      ['d', { state: 'Active' as const }],
    ]);
    const { paths } = overview_geometry(positions, states);
    expect(paths.map((path) => path.color)).toEqual([
      '#2d7a4f',
      '#0284c7',
      'var(--color-text-tertiary, #9ca3af)',
    ]);
    expect(paths[0]!.d.match(/M/g)).toHaveLength(2);

    const crowded = overview_geometry(line(5000), new Map());
    // 5000 boxes on 184 px: many share pixels and are written once.
    expect(crowded.paths[0]!.d.match(/M/g)!.length).toBeLessThan(200);
  });

  it('draws the viewport rectangle at least 2 px wide', () => {
    const geometry = overview_geometry(line(1), new Map());
    expect(overview_viewport(geometry, { x: 0, y: 0, zoom: 0 }, 1, 1)).toEqual({
      x: geometry.offsetX,
      y: geometry.offsetY,
      width: 2,
      height: 2,
    });
  });
});

describe('labels, colours and edges', () => {
  it.each([
    ['x'.repeat(40), 'x'.repeat(40)],
    ['x'.repeat(41), `${'x'.repeat(40)}...`],
    ['Saved in Excel (2024-01-31 09:15:00 UTC)', 'Saved in Excel'],
    ['Saved in Excel (2024-01-31 09:15 UTC)', 'Saved in Excel (2024-01-31 09:15 UTC)'],
    [
      'Saved in Excel (2024-01-31 09:15:00 UTC) again',
      'Saved in Excel (2024-01-31 09:15:00 UTC)...',
    ],
    ['', ''],
  ])('node_label(%j) is %j', (message, label) => {
    expect(node_label(message)).toBe(label);
  });

  it('cycles the six lane colours', () => {
    expect([0, 5, 6, 13].map(lane_colour)).toEqual(['#2d7a4f', '#0891b2', '#2d7a4f', '#0284c7']);
  });

  it.each([
    ['same lane', { x: 0, y: 0, lane: 0 }, { x: 212, y: 0, lane: 0 }, '#2d7a4f', 2, 20, null],
    ['into a branch', { x: 0, y: 0, lane: 0 }, { x: 424, y: 112, lane: 1 }, '#0284c7', 2.5, 12, 16],
    ['missing source', undefined, { x: 0, y: 224, lane: 2 }, '#7c3aed', 2, 20, null],
    ['missing target', { x: 0, y: 336, lane: 3 }, undefined, '#ca8a04', 2, 20, null],
    ['neither end', undefined, undefined, '#2d7a4f', 2, 20, null],
  ] as const)('edge_style: %s', (_name, source, target, color, width, radius, offset) => {
    expect(edge_style(source, target)).toEqual({
      color,
      width,
      opacity: 0.7,
      animated: false,
      borderRadius: radius,
      sourceOffset: offset,
    });
  });
});

/** The corners a path turns at (start, each curve's control point, end) and each curve's radius. */
function stepsOf(path: string) {
  const commands = [...path.matchAll(/([MLQ])([^MLQ]*)/g)].map(([, letter, numbers]) => ({
    letter,
    values: numbers!.trim().split(/[ ,]+/).map(Number),
  }));
  const corners: string[] = [];
  const radii: number[] = [];
  let at = { x: NaN, y: NaN };
  for (const { letter, values } of commands) {
    const [x, y, endX, endY] = values as [number, number, number, number];
    if (letter === 'M') corners.push(`${x},${y}`);
    if (letter === 'Q') {
      corners.push(`${x},${y}`);
      radii.push(Math.hypot(x - at.x, y - at.y));
      at = { x: endX, y: endY };
    } else {
      at = { x, y };
    }
  }
  corners.push(`${at.x},${at.y}`);
  return { corners, radii };
}

describe('the drawn edges of a fork and a merge', () => {
  // A has two children: B keeps its lane, the fork C opens lane 1; D merges
  // B and C back into lane 0. Handles sit at the middle of a card's sides,
  // 5 px outside it.
  const { nodes, edges } = graph({
    nodes: { A: 0, B: 1, C: 2, D: 3 },
    links: [
      ['A', 'B'],
      ['A', 'C'],
      ['B', 'D'],
      ['C', 'D'],
    ],
  });
  const positions = layout_history_graph(nodes, edges);
  const path = (source: string, target: string) => {
    const from = positions.get(source)!;
    const to = positions.get(target)!;
    return edge_path(
      { x: from.x + NODE_WIDTH + 5, y: from.y + NODE_HEIGHT / 2 },
      { x: to.x - 5, y: to.y + NODE_HEIGHT / 2 },
      edge_style(from, to),
    );
  };

  it.each([
    // Out of A 16 px, down into lane 1, along it into C.
    ['A', 'C', ['185,40', '201,40', '201,152', '419,152'], [12, 12]],
    // Out of C 16 px, up into lane 0, into D: the last corner is as round as
    // the 6 px left before D's handle allow.
    ['C', 'D', ['609,152', '625,152', '625,40', '631,40'], [12, 6]],
    ['A', 'B', ['185,40', '207,40'], []],
    ['B', 'D', ['397,40', '631,40'], []],
  ])('%s to %s turns at %j', (source, target, corners, radii) => {
    expect(stepsOf(path(source, target))).toEqual({ corners, radii });
  });

  it('runs halfway between the handles for an edge between cards at different heights in one lane', () => {
    const drawn = edge_path(
      { x: 0, y: 0 },
      { x: 100, y: 60 },
      { borderRadius: 20, sourceOffset: null },
    );
    expect(stepsOf(drawn)).toEqual({
      corners: ['0,0', '50,0', '50,60', '100,60'],
      radii: [20, 20],
    });
  });
});

describe('memoising the layout', () => {
  it('returns the same layout for an equal graph and a new one when a node changes', () => {
    const memo = createLayoutMemo();
    const first = graph({ nodes: { A: 0, B: 1 }, links: [['A', 'B']] });
    const again = graph({ nodes: { A: 0, B: 1 }, links: [['A', 'B']] });
    const layout = memo(first.nodes, first.edges);
    expect(memo(again.nodes, again.edges)).toBe(layout);
    const grown = graph({
      nodes: { A: 0, B: 1, C: 2 },
      links: [
        ['A', 'B'],
        ['A', 'C'],
      ],
    });
    const next = memo(grown.nodes, grown.edges);
    expect(next).not.toBe(layout);
    expect(layout_signature(next)).toBe('A:0,0|B:212,0|C:424,112');
  });
});
