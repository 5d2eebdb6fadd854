// How long the graph layout takes for long histories: 10,000 and 100,000
// snapshots shaped like years of captures (one long line, a fork beside
// every 50th version, a revert-like branch back to an older version every
// 200th, every 10th archived). The targets are 50 ms and 400 ms. Run with
// `npm run bench:graph`; the figures are printed, never asserted.
import { describe, expect, it } from 'vitest';
import { graph_bounds, layout_history_graph } from '../graph/historyLayout';
import type { GraphEdgeData, GraphNodeData } from '../history/historyModel';

const ROUNDS = 9;
const TARGETS: Record<number, number> = { 10_000: 50, 100_000: 400 };
const T0 = Date.UTC(2024, 0, 1);

function history(count: number) {
  const nodes: GraphNodeData[] = [];
  const edges: GraphEdgeData[] = [];
  const link = (parent: string, child: string) =>
    edges.push({ id: `${parent}-${child}`, source: parent, target: child });
  let line: string | null = null;
  for (let i = 0; i < count; i += 1) {
    const id = `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`;
    nodes.push({
      id,
      contentHash: String(i).padStart(64, '0'),
      timestamp: new Date(T0 + i * 60_000).toISOString(),
      message: `Snapshot ${i + 1}`,
      parentIds: [],
      state: i % 10 === 9 ? 'Archived' : 'Active',
    });
    if (i > 0 && i % 50 === 0) {
      // A fork beside the line: a child of the line's newest version.
      link(line!, id);
      continue;
    }
    if (i > 150 && i % 200 === 1) link(nodes[i - 150]!.id, id);
    else if (line !== null) link(line, id);
    line = id;
  }
  return { nodes, edges };
}

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)]!;
}

describe('the graph layout', () => {
  it.each([10_000, 100_000])('places %i snapshots', (count) => {
    const { nodes, edges } = history(count);
    layout_history_graph(nodes, edges);
    const times: number[] = [];
    let lanes = 0;
    for (let round = 0; round < ROUNDS; round += 1) {
      const start = performance.now();
      const positions = layout_history_graph(nodes, edges);
      times.push(performance.now() - start);
      const bounds = graph_bounds(positions);
      lanes = Math.round((bounds.height - 80) / 112) + 1;
      expect(positions.size).toBe(count);
    }
    const target = TARGETS[count]!;
    const worst = Math.max(...times);
    console.log(
      `layout_history_graph, ${count.toLocaleString('en-US')} snapshots (${edges.length.toLocaleString('en-US')} edges, ${lanes} lanes), ${ROUNDS} rounds: ` +
        `median ${median(times).toFixed(1)} ms, max ${worst.toFixed(1)} ms, target ${target} ms` +
        (worst > target ? '  <-- OVER' : ''),
    );
  });
});
