// One workbook's version graph on a pannable, zoomable canvas: node cards at
// the layout's positions, step lines from parent to child, a mini overview
// when the graph does not fit, the timeline below, and each card's menu.
// The canvas draws only what is in view, so long histories stay smooth.
import {
  memo,
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type KeyboardEvent,
  type MouseEvent as ReactMouseEvent,
} from 'react';
import {
  BaseEdge,
  Background,
  ControlButton,
  Controls,
  Handle,
  Position,
  ReactFlow,
  useViewport,
  type Edge,
  type EdgeProps,
  type Node,
  type NodeProps,
  type ReactFlowInstance,
} from '@xyflow/react';
import '@xyflow/react/dist/style.css';
import clsx from 'clsx';
import { formatTimestamp } from '../format';
import type { GraphData, GraphNodeData } from '../history/historyModel';
import {
  ARCHIVED_COLOUR,
  NODE_HEIGHT,
  NODE_WIDTH,
  OVERVIEW_HEIGHT,
  OVERVIEW_WIDTH,
  READABLE_ZOOM,
  canvas_height,
  createLayoutMemo,
  edge_path,
  edge_style,
  fit_viewport,
  fits_readably,
  graph_bounds,
  is_whole_graph_visible,
  lane_colour,
  layout_signature,
  node_label,
  overview_geometry,
  overview_viewport,
  type GraphBounds,
  type GraphPositions,
  type OverviewGeometry,
} from './historyLayout';
import { SnapshotContextMenu } from './SnapshotContextMenu';
import { SnapshotTimeline } from './SnapshotTimeline';

export const NODE_DESCRIPTION =
  'Press Enter or Space to select this snapshot. Press Shift+F10 for snapshot actions.';
const ARIA_LABELS = { 'node.a11yDescription.default': NODE_DESCRIPTION };
const LARGEST_CENTRE_ZOOM = 1.2;

/** A node's `timestamp` (ISO text) as local "YYYY-MM-DD HH:MM:SS", or "Unknown time". */
export function nodeTime(timestamp: string): string {
  const ms = Date.parse(timestamp);
  return formatTimestamp(Number.isNaN(ms) ? Number.NaN : ms / 1000);
}

interface CardData extends Record<string, unknown> {
  node: GraphNodeData;
  lane: number;
  selected: boolean;
}

type CardNode = Node<CardData, 'snapshot'>;

interface StepData extends Record<string, unknown> {
  borderRadius: number;
  sourceOffset: number | null;
}

type StepEdge = Edge<StepData, 'historyStep'>;

const SnapshotCard = memo(function SnapshotCard({ data }: NodeProps<CardNode>) {
  const { node, lane, selected } = data;
  const archived = node.state === 'Archived';
  const own = archived ? ARCHIVED_COLOUR : lane_colour(lane);
  const label = node_label(node.message);
  const handleStyle = {
    width: 10,
    height: 10,
    minWidth: 0,
    minHeight: 0,
    top: 35,
    transform: 'none',
    background: own,
    border: '2px solid var(--color-bg-elevated)',
    borderRadius: '50%',
  };
  return (
    <div
      className={clsx('snapshot-node', archived ? 'archived' : 'active', selected && 'selected')}
      title={label !== node.message ? node.message : undefined}
      style={{
        boxSizing: 'border-box',
        width: NODE_WIDTH,
        height: NODE_HEIGHT,
        padding: '0.5rem 0.75rem',
        border: `2px ${archived ? 'dashed' : 'solid'} ${selected ? 'var(--color-primary)' : own}`,
        borderRadius: 10,
        background: selected ? 'var(--color-primary-subtle)' : 'var(--color-bg-elevated)',
        boxShadow: selected ? '0 0 0 3px var(--color-primary-light)' : 'var(--shadow-sm)',
        color: 'var(--color-text-primary)',
        overflow: 'hidden',
      }}
    >
      <Handle
        type="target"
        position={Position.Left}
        isConnectable={false}
        style={{ ...handleStyle, left: -5 }}
      />
      <div
        className="mono"
        style={{ fontSize: '0.6875rem', color: 'var(--color-text-tertiary)', whiteSpace: 'nowrap' }}
      >
        {nodeTime(node.timestamp)}
      </div>
      <div
        style={{
          fontSize: '0.8125rem',
          fontWeight: 600,
          lineHeight: 1.3,
          overflowWrap: 'anywhere',
          wordBreak: 'break-all',
          display: '-webkit-box',
          WebkitLineClamp: 2,
          WebkitBoxOrient: 'vertical',
          overflow: 'hidden',
        }}
      >
        {label}
      </div>
      <Handle
        type="source"
        position={Position.Right}
        isConnectable={false}
        style={{ ...handleStyle, left: 175 }}
      />
    </div>
  );
});

function HistoryStepEdge({ sourceX, sourceY, targetX, targetY, data, style }: EdgeProps<StepEdge>) {
  const path = edge_path(
    { x: sourceX, y: sourceY },
    { x: targetX, y: targetY },
    {
      borderRadius: data?.borderRadius ?? 20,
      sourceOffset: data?.sourceOffset ?? null,
    },
  );
  return <BaseEdge path={path} style={style} />;
}

const NODE_TYPES = { snapshot: SnapshotCard };
const EDGE_TYPES = { historyStep: HistoryStepEdge };
const HANDLES = [
  { type: 'target' as const, position: Position.Left, x: -5, y: 35, width: 10, height: 10 },
  { type: 'source' as const, position: Position.Right, x: 175, y: 35, width: 10, height: 10 },
];

function MiniOverview({
  geometry,
  bounds,
  width,
  height,
  count,
}: {
  geometry: OverviewGeometry;
  bounds: GraphBounds;
  width: number;
  height: number;
  count: number;
}) {
  const viewport = useViewport();
  if (is_whole_graph_visible(bounds, viewport, width, height)) return null;
  const frame = overview_viewport(geometry, viewport, width, height);
  return (
    <div
      className="graph-overview"
      style={{
        position: 'absolute',
        right: 12,
        bottom: 12,
        zIndex: 5,
        pointerEvents: 'none',
        border: '1px solid var(--color-border-primary)',
        borderRadius: 'var(--radius-sm)',
        background: 'var(--color-bg-secondary)',
        overflow: 'hidden',
        lineHeight: 0,
      }}
    >
      <svg
        role="img"
        aria-label={`History overview: ${count} snapshots`}
        width={OVERVIEW_WIDTH}
        height={OVERVIEW_HEIGHT}
        viewBox={`0 0 ${OVERVIEW_WIDTH} ${OVERVIEW_HEIGHT}`}
      >
        {geometry.paths.map((path) => (
          <path key={path.color} d={path.d} fill={path.color} opacity={0.8} />
        ))}
        <rect
          x={frame.x}
          y={frame.y}
          width={frame.width}
          height={frame.height}
          fill="var(--color-primary)"
          fillOpacity={0.15}
          stroke="var(--color-primary)"
          strokeWidth={1}
        />
      </svg>
    </div>
  );
}

export interface GraphViewerProps {
  graph: GraphData;
  selectedIds: ReadonlySet<string>;
  hideArchived: boolean;
  actionsDisabled: boolean;
  heightCap: number;
  onNodeClick: (id: string) => void;
  onFork: (id: string) => void;
  onRevert: (id: string) => void;
  onArchive: (id: string) => void;
  onUnarchive: (id: string) => void;
  onDelete: (id: string) => void;
}

interface OpenMenu {
  id: string;
  x: number;
  y: number;
  returnFocus: HTMLElement | null;
}

function nodeElementId(target: EventTarget | null): { element: HTMLElement; id: string } | null {
  const element = (target as HTMLElement | null)?.closest?.<HTMLElement>('.react-flow__node');
  const id = element?.dataset.id;
  return element && id !== undefined ? { element, id } : null;
}

export function GraphViewer({
  graph,
  selectedIds,
  hideArchived,
  actionsDisabled,
  heightCap,
  onNodeClick,
  onFork,
  onRevert,
  onArchive,
  onUnarchive,
  onDelete,
}: GraphViewerProps) {
  const container = useRef<HTMLDivElement>(null);
  const canvasArea = useRef<HTMLDivElement>(null);
  const [instance, setInstance] = useState<ReactFlowInstance<CardNode, StepEdge> | null>(null);
  const [menu, setMenu] = useState<OpenMenu | null>(null);
  const [size, setSize] = useState({ width: 0, height: 0 });
  const focusNode = useRef<string | null>(null);
  const handledSignature = useRef<string | null>(null);
  const [layoutMemo] = useState(createLayoutMemo);

  const visibleNodes = useMemo(
    () => (hideArchived ? graph.nodes.filter((node) => node.state !== 'Archived') : graph.nodes),
    [graph.nodes, hideArchived],
  );
  const visibleById = useMemo(
    () => new Map(visibleNodes.map((node) => [node.id, node])),
    [visibleNodes],
  );
  const visibleEdges = useMemo(
    () =>
      graph.edges.filter((edge) => visibleById.has(edge.source) && visibleById.has(edge.target)),
    [graph.edges, visibleById],
  );
  const positions: GraphPositions = useMemo(
    () => layoutMemo(visibleNodes, visibleEdges),
    [layoutMemo, visibleNodes, visibleEdges],
  );
  const bounds = useMemo(() => graph_bounds(positions), [positions]);
  const signature = useMemo(() => layout_signature(positions), [positions]);
  const geometry = useMemo(
    () => overview_geometry(positions, visibleById),
    [positions, visibleById],
  );

  const flowNodes = useMemo<CardNode[]>(
    () =>
      visibleNodes.map((node) => {
        const position = positions.get(node.id) ?? { x: 0, y: 0, lane: 0 };
        const selected = selectedIds.has(node.id);
        return {
          id: node.id,
          type: 'snapshot',
          position: { x: position.x, y: position.y },
          data: { node, lane: position.lane, selected },
          initialWidth: NODE_WIDTH,
          initialHeight: NODE_HEIGHT,
          handles: HANDLES,
          draggable: false,
          connectable: false,
          deletable: false,
          selectable: false,
          ariaRole: 'button',
          ariaLabel: `${node.message}, ${node.state}, ${nodeTime(node.timestamp)}`,
          domAttributes: { 'aria-haspopup': 'menu', 'aria-pressed': selected },
        };
      }),
    [visibleNodes, positions, selectedIds],
  );
  const flowEdges = useMemo<StepEdge[]>(
    () =>
      visibleEdges.map((edge) => {
        const look = edge_style(positions.get(edge.source), positions.get(edge.target));
        return {
          id: edge.id,
          source: edge.source,
          target: edge.target,
          type: 'historyStep',
          animated: false,
          deletable: false,
          selectable: false,
          focusable: false,
          data: { borderRadius: look.borderRadius, sourceOffset: look.sourceOffset },
          style: { stroke: look.color, strokeWidth: look.width, opacity: look.opacity },
        };
      }),
    [visibleEdges, positions],
  );

  useLayoutEffect(() => {
    const element = canvasArea.current;
    if (element === null) return;
    const measure = () =>
      setSize((old) =>
        old.width === element.clientWidth && old.height === element.clientHeight
          ? old
          : { width: element.clientWidth, height: element.clientHeight },
      );
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  const canvasSize = useCallback(
    () => ({
      width: canvasArea.current?.clientWidth ?? 0,
      height: canvasArea.current?.clientHeight ?? 0,
    }),
    [],
  );

  const fit = useCallback(() => {
    if (instance === null || bounds.latestId === null) return;
    const { width, height } = canvasSize();
    void instance.setViewport(fit_viewport(bounds, positions.get(bounds.latestId), width, height));
  }, [instance, bounds, positions, canvasSize]);

  const centreOn = useCallback(
    (id: string) => {
      const position = positions.get(id);
      if (instance === null || position === undefined) return;
      focusNode.current = id;
      const zoom = Math.min(Math.max(instance.getZoom(), READABLE_ZOOM), LARGEST_CENTRE_ZOOM);
      void instance.setCenter(position.x + NODE_WIDTH / 2, position.y + NODE_HEIGHT / 2, { zoom });
    },
    [instance, positions],
  );

  const select = useCallback(
    (id: string) => {
      focusNode.current = id;
      onNodeClick(id);
    },
    [onNodeClick],
  );

  // Follow the layout: a changed graph is fitted again, unless the user is
  // working on a node of a graph too large to show whole at a readable size.
  // Before the paint, so a new graph is never shown unfitted first.
  useLayoutEffect(() => {
    if (instance === null || handledSignature.current === signature) return;
    handledSignature.current = signature;
    const { width, height } = canvasSize();
    const focused = focusNode.current;
    if (focused !== null && positions.has(focused) && !fits_readably(bounds, width, height)) {
      centreOn(focused);
    } else {
      fit();
    }
  });

  const menuNode = menu === null ? undefined : visibleById.get(menu.id);
  useEffect(() => {
    if (menu !== null && menuNode === undefined) setMenu(null);
  }, [menu, menuNode]);

  const openMenuAt = (id: string, x: number, y: number, returnFocus: HTMLElement | null) =>
    setMenu({ id, x, y, returnFocus });

  const onKeyDownCapture = (event: KeyboardEvent<HTMLDivElement>) => {
    const hit = nodeElementId(event.target);
    if (hit === null || event.target !== hit.element) return;
    if (event.key === 'ContextMenu' || (event.key === 'F10' && event.shiftKey)) {
      event.preventDefault();
      event.stopPropagation();
      const box = hit.element.getBoundingClientRect();
      openMenuAt(hit.id, box.left + box.width / 2, box.top + box.height / 2, hit.element);
      return;
    }
    if (
      (event.key === 'Enter' || event.key === ' ') &&
      !event.ctrlKey &&
      !event.altKey &&
      !event.metaKey
    ) {
      event.preventDefault();
      event.stopPropagation();
      if (!event.repeat) select(hit.id);
    }
  };

  const onNodeContextMenu = (event: ReactMouseEvent, node: CardNode) => {
    event.preventDefault();
    const element = nodeElementId(event.target)?.element ?? container.current;
    openMenuAt(node.id, event.clientX, event.clientY, element);
  };

  const byNode = (handler: (id: string) => void) => (node: { id: string }) => handler(node.id);

  return (
    <div
      ref={container}
      className="graph-viewer"
      aria-label="Snapshot graph"
      role="group"
      tabIndex={-1}
      onKeyDownCapture={onKeyDownCapture}
    >
      <div
        ref={canvasArea}
        className="graph-viewer-canvas"
        style={{ position: 'relative', height: canvas_height(bounds, heightCap) }}
      >
        <ReactFlow<CardNode, StepEdge>
          nodes={flowNodes}
          edges={flowEdges}
          nodeTypes={NODE_TYPES}
          edgeTypes={EDGE_TYPES}
          onInit={setInstance}
          onNodeClick={(event, node) => {
            event.preventDefault();
            select(node.id);
          }}
          onNodeContextMenu={onNodeContextMenu}
          onlyRenderVisibleElements
          nodesDraggable={false}
          nodesConnectable={false}
          elementsSelectable={false}
          edgesFocusable={false}
          deleteKeyCode={null}
          selectionKeyCode={null}
          multiSelectionKeyCode={null}
          minZoom={0.1}
          maxZoom={2}
          ariaLabelConfig={ARIA_LABELS}
          proOptions={{ hideAttribution: true }}
        >
          <Background gap={20} size={1} />
          <Controls
            position="bottom-left"
            orientation="horizontal"
            showFitView={false}
            showInteractive={false}
          >
            <ControlButton
              title="Reset graph view"
              aria-label="Reset graph view"
              onClick={() => {
                focusNode.current = null;
                fit();
              }}
            >
              ↺
            </ControlButton>
          </Controls>
          {positions.size > 0 && (
            <MiniOverview
              geometry={geometry}
              bounds={bounds}
              width={size.width}
              height={size.height}
              count={visibleNodes.length}
            />
          )}
        </ReactFlow>
      </div>
      <div
        className="graph-viewer-timeline"
        style={{
          display: 'flex',
          alignItems: 'center',
          borderTop: '1px solid var(--color-border-primary)',
        }}
      >
        <span
          aria-hidden="true"
          style={{
            flex: 'none',
            padding: '0 0.75rem',
            fontSize: '0.75rem',
            color: 'var(--color-text-secondary)',
          }}
        >
          Timeline
        </span>
        <div style={{ flex: 1, minWidth: 0 }}>
          <SnapshotTimeline
            snapshots={visibleNodes}
            selectedNodeIds={selectedIds}
            formatTime={nodeTime}
            onSelectSnapshot={(id) => {
              if (!visibleById.has(id)) return;
              centreOn(id);
              select(id);
            }}
          />
        </div>
      </div>
      {menu !== null && menuNode !== undefined && (
        <SnapshotContextMenu
          key={menu.id}
          node={menuNode}
          position={{ x: menu.x, y: menu.y }}
          returnFocus={menu.returnFocus}
          fallbackFocus={container.current}
          actionsDisabled={actionsDisabled}
          onClose={() => setMenu(null)}
          onCompare={byNode(select)}
          onFork={byNode(onFork)}
          onRevert={byNode(onRevert)}
          onArchive={byNode(onArchive)}
          onUnarchive={byNode(onUnarchive)}
          onDelete={byNode(onDelete)}
        />
      )}
    </div>
  );
}
