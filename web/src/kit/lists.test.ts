import { describe, expect, it, vi } from 'vitest';
import { ClickRow } from './lists';
import { one } from './testing';

// Just enough of the elements inside a row for the row to tell its own controls from its cells.
interface Fake {
  tag: string;
  role?: string;
  parent?: Fake;
  closest(selector: string): Fake | null;
  contains(other: Fake): boolean;
}

function fake(tag: string, parent?: Fake, role?: string): Fake {
  const node: Fake = {
    tag,
    role,
    parent,
    closest(selector) {
      expect(selector).toBe('button, a, [role="menu"]');
      for (let at: Fake | undefined = node; at; at = at.parent) {
        if (at.tag === 'button' || at.tag === 'a' || at.role === 'menu') return at;
      }
      return null;
    },
    contains(other) {
      for (let at: Fake | undefined = other; at; at = at.parent) if (at === node) return true;
      return false;
    },
  };
  return node;
}

const table = fake('a'); // a link around the whole table is no control of the row
const row = fake('tr', table);
const cell = fake('td', row);
const inside = {
  row,
  cell,
  'text in a cell': fake('b', cell),
  button: fake('button', cell),
  'icon in a button': fake('svg', fake('button', cell)),
  link: fake('a', cell),
  'item of a menu': fake('div', fake('div', cell, 'menu')),
};

function draw(keys?: boolean) {
  const onOpen = vi.fn();
  const tr = one(ClickRow({ onOpen, keys, children: 'A row' }));
  const click = (target: Fake) => (tr.props.onClick as (e: unknown) => void)({ target, currentTarget: row });
  const press = (key: string, target: Fake = row) => (tr.props.onKeyDown as (e: unknown) => void)({ key, target, currentTarget: row });
  return { tr, onOpen, click, press };
}

describe('a clickable table row', () => {
  it.each([
    ['row', true],
    ['cell', true],
    ['text in a cell', true],
    ['button', false],
    ['icon in a button', false],
    ['link', false],
    ['item of a menu', false],
  ] as const)('a click on the %s opens it: %s', (where, opens) => {
    const { click, onOpen } = draw();
    click(inside[where]);
    expect(onOpen).toHaveBeenCalledTimes(opens ? 1 : 0);
  });

  it('is no stop of the keyboard unless asked, so a link inside is its way in', () => {
    const { tr } = draw();
    expect(tr.props.tabIndex).toBeUndefined();
    expect(tr.props.onKeyDown).toBeUndefined();
  });

  it.each([
    ['Enter', 'row', true],
    [' ', 'row', false],
    ['a', 'row', false],
    ['Enter', 'button', false],
  ] as const)('with keys, %j on the %s opens it: %s', (key, where, opens) => {
    const { tr, press, onOpen } = draw(true);
    expect(tr.props.tabIndex).toBe(0);
    press(key, inside[where]);
    expect(onOpen).toHaveBeenCalledTimes(opens ? 1 : 0);
  });

  it('keeps its class and the attributes a list gives its rows', () => {
    const tr = one(ClickRow({ onOpen: () => {}, class: 'picked', 'aria-rowindex': 3, children: 'A row' }));
    expect(tr).toMatchObject({ type: 'tr', props: { class: 'click picked', 'aria-rowindex': 3 }, children: ['A row'] });
    expect(one(ClickRow({ onOpen: () => {}, children: 'A row' })).props.class).toBe('click');
  });
});
