import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { parseMarkdown } from './markdown';
import { HelpDialog } from './HelpDialog';
import { HELP_TOPICS } from './helpTopics';

describe('the help topics', () => {
  it.each([
    [
      'overview',
      'Overview',
      'How MORVEK works',
      [
        'What a snapshot contains',
        'What is and is not captured',
        'Where history is stored',
        'The views',
      ],
    ],
    [
      'capture',
      'Capturing',
      'Capturing snapshots',
      [
        'Capture modes',
        'Take Snapshot',
        'Which workbooks are captured',
        'When a capture fails',
        'When the drive is almost full',
      ],
    ],
    [
      'history',
      'History',
      'Reviewing history',
      [
        'The List',
        'Filters',
        'Selecting snapshots',
        'Actions on a selection',
        'Keyboard navigation in the List',
        'The Graph',
      ],
    ],
    [
      'compare',
      'Comparing',
      'Comparing snapshots',
      ['Reading the comparison', 'What the comparison reports', 'What is not compared', 'Limits'],
    ],
    [
      'archive',
      'Archiving',
      'Archive, Revert and Delete',
      ['Archive', 'Unarchive', 'Revert', 'Delete', 'Keep fewer snapshots', 'Fork'],
    ],
    [
      'recovery',
      'Recovery',
      'Recovering a workbook',
      ['Recovery after a revert', 'Backing up history'],
    ],
  ])('%s is titled %s, headed %s, with its sections', (id, title, heading, sections) => {
    const topic = HELP_TOPICS.find((t) => t.id === id)!;
    expect(topic.title).toBe(title);
    const headings = parseMarkdown(topic.markdown).filter((b) => b.kind === 'heading');
    expect(headings[0]).toEqual({ kind: 'heading', level: 1, text: heading });
    expect(headings.slice(1).map((h) => h.kind === 'heading' && h.level === 2 && h.text)).toEqual(
      sections,
    );
  });

  it('put the List page controls where the paged list draws them, above the rows', () => {
    const history = HELP_TOPICS.find((t) => t.id === 'history')!.markdown;
    expect(history).toContain('page controls above the rows');
    expect(history).not.toMatch(/below the rows/);
  });

  it('are in tab order', () => {
    expect(HELP_TOPICS.map((t) => t.id)).toEqual([
      'overview',
      'capture',
      'history',
      'compare',
      'archive',
      'recovery',
    ]);
  });
});

describe('HelpDialog', () => {
  it('shows the topics with their headings at level 4 and its two buttons', async () => {
    const onClose = vi.fn();
    const onShowShortcuts = vi.fn();
    render(<HelpDialog isOpen onClose={onClose} onShowShortcuts={onShowShortcuts} />);
    expect(screen.getByRole('dialog', { name: 'MORVEK Help' })).toHaveClass('modal-content-lg');
    expect(screen.getByRole('tablist', { name: 'Help topics' })).toBeInTheDocument();
    expect(screen.getByRole('heading', { level: 4, name: 'How MORVEK works' })).toBeInTheDocument();
    expect(screen.getByRole('tabpanel')).toHaveAttribute('id', 'help-document');

    const close = screen.getByRole('button', { name: 'Close' });
    expect(close).toHaveAttribute('title', 'Close (Esc)');
    await userEvent.click(screen.getByRole('button', { name: 'Keyboard shortcuts' }));
    expect(onShowShortcuts).toHaveBeenCalledOnce();
    await userEvent.click(close);
    expect(onClose).toHaveBeenCalledOnce();
  });

  it('is not there while closed', () => {
    render(<HelpDialog isOpen={false} onClose={() => {}} onShowShortcuts={() => {}} />);
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
  });
});
