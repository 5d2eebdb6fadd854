import { fireEvent, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it } from 'vitest';
import { PagedList } from './PagedList';

const numbers = (count: number) => Array.from({ length: count }, (_, i) => i + 1);

function renderList(count: number) {
  const view = (n: number) => (
    <PagedList
      items={numbers(n)}
      label="Budget.xlsx snapshots"
      renderPage={(page, start) => (
        <ol aria-label="items" start={start + 1}>
          {page.map((item) => (
            <li key={item}>item {item}</li>
          ))}
        </ol>
      )}
    />
  );
  const result = render(view(count));
  return { ...result, resize: (n: number) => result.rerender(view(n)) };
}

const nav = () => screen.queryByRole('navigation', { name: 'Budget.xlsx snapshots pages' });
const items = () =>
  within(screen.getByRole('list', { name: 'items' }))
    .queryAllByRole('listitem')
    .map((item) => item.textContent);
const statusText = () => nav()!.querySelector('[aria-live="polite"]')!.textContent;
const button = (name: string) => screen.getByRole('button', { name });
const pageField = () => screen.getByRole('spinbutton', { name: 'Page' });

describe('PagedList', () => {
  it('shows up to 100 items without controls', () => {
    renderList(100);
    expect(nav()).toBeNull();
    expect(items()).toHaveLength(100);
  });

  it('pages 101 items in two pages', async () => {
    renderList(101);
    expect(statusText()).toBe('Budget.xlsx snapshots: 1–100 of 101');
    expect(button('First')).toBeDisabled();
    expect(button('Previous')).toBeDisabled();
    await userEvent.click(button('Next'));
    expect(statusText()).toBe('Budget.xlsx snapshots: 101–101 of 101');
    expect(items()).toEqual(['item 101']);
    expect(button('Next')).toBeDisabled();
    expect(button('Last')).toBeDisabled();
    expect(pageField()).toHaveValue(2);
  });

  it('groups digits and counts the pages of a long list', () => {
    renderList(12345);
    expect(statusText()).toBe('Budget.xlsx snapshots: 1–100 of 12,345');
    expect(nav()).toHaveTextContent('of 124');
    expect(pageField()).toHaveAttribute('max', '124');
  });

  it('keeps the chosen page when the list shrinks and grows back', async () => {
    const { resize } = renderList(300);
    await userEvent.click(button('Last'));
    expect(items()[0]).toBe('item 201');
    resize(150);
    expect(items()[0]).toBe('item 101');
    expect(items()).toHaveLength(50);
    expect(button('Next')).toBeDisabled();
    expect(button('Last')).toBeDisabled();
    resize(300);
    expect(items()[0]).toBe('item 201');
    resize(40);
    expect(nav()).toBeNull();
    expect(items()).toHaveLength(40);
  });

  it('jumps to a page typed in the field, with Go or Enter', async () => {
    const user = userEvent.setup();
    renderList(1000);
    await user.clear(pageField());
    await user.type(pageField(), '7');
    await user.click(button('Go'));
    expect(items()[0]).toBe('item 601');
    await user.clear(pageField());
    await user.type(pageField(), '10{Enter}');
    expect(items()[0]).toBe('item 901');
    await user.click(button('First'));
    expect(pageField()).toHaveValue(1);
  });

  it.each(['0', '2.5', '11', '-1', ''])('ignores the page %j', async (typed) => {
    const user = userEvent.setup();
    renderList(1000);
    await user.click(button('Next'));
    await user.clear(pageField());
    if (typed !== '') await user.type(pageField(), typed);
    await user.click(button('Go'));
    expect(items()[0]).toBe('item 101');
    // The field's own limits stop the click's submit before the form's
    // handler runs, so the handler's own check is reached by submitting the
    // form directly; it keeps the page and never lets the page be left.
    expect(fireEvent.submit(pageField().closest('form')!)).toBe(false);
    expect(items()[0]).toBe('item 101');
    expect(statusText()).toBe('Budget.xlsx snapshots: 101–200 of 1,000');
  });
});
