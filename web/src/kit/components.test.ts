import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  Button,
  DotName,
  FormField,
  IconButton,
  Meter,
  Segmented,
  StatusPill,
  Switch,
  buttonClass,
  meterValues,
  pillStyle,
  rippleEffect,
} from './components';
import { elements, one, text } from './testing';

afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe('Button', () => {
  it.each([
    [undefined, undefined, undefined, 'btn'],
    ['default', undefined, undefined, 'btn'],
    ['primary', 'sm', undefined, 'btn primary sm'],
    ['primary', undefined, 'grow-left', 'btn primary grow-left'],
    ['danger', 'lg', 'wide', 'btn danger lg wide'],
    ['default', 'sm', undefined, 'btn sm'],
  ] as const)('variant %s, size %s, extra %s: %s', (variant, size, extra, cls) => {
    expect(buttonClass(variant, size, extra)).toBe(cls);
    expect(one(Button({ variant, size, class: extra })).props.class).toBe(cls);
  });

  it('is a plain button with the ripple unless told otherwise', () => {
    const b = one(Button({ children: 'Save' }));
    expect(b.type).toBe('button');
    expect(b.props.type).toBe('button');
    expect(b.props.onPointerDown).toBe(rippleEffect);
    expect(one(Button({ type: 'submit' })).props.type).toBe('submit');
  });

  it("lets a caller's own pointer-down handler replace the ripple", () => {
    const own = () => {};
    expect(one(Button({ onPointerDown: own })).props.onPointerDown).toBe(own);
    expect(one(IconButton({ icon: 'x', label: 'Close', onPointerDown: own })).props.onPointerDown).toBe(own);
  });

  it('puts the icon before the content', () => {
    const b = one(Button({ icon: 'plus', children: 'New client' }));
    expect(b.children[0]).toMatchObject({ type: 'svg' });
    expect(b.children[1]).toBe('New client');
    expect(one(Button({ children: 'Plain' })).children).toEqual(['Plain']);
  });

  it('names an icon button by its label', () => {
    const b = one(IconButton({ icon: 'trash', label: 'Delete entry' }));
    expect(b.props).toMatchObject({ type: 'button', class: 'icon-btn', title: 'Delete entry', 'aria-label': 'Delete entry' });
    expect(b.children).toHaveLength(1);
  });
});

describe('Switch and Segmented', () => {
  it('a switch reports the opposite state and keeps none', () => {
    const onChange = vi.fn();
    const off = one(Switch({ on: false, onChange, label: 'Billable' }));
    expect(off.props).toMatchObject({ type: 'button', class: 'sw', role: 'switch', 'aria-checked': false, 'aria-label': 'Billable' });
    (off.props.onClick as () => void)();
    expect(onChange).toHaveBeenLastCalledWith(true);
    const on = one(Switch({ on: true, onChange, label: 'Billable' }));
    expect(on.props.class).toBe('sw on');
    (on.props.onClick as () => void)();
    expect(onChange).toHaveBeenLastCalledWith(false);
  });

  it('marks the chosen option by strict equality, and none when nothing matches', () => {
    const options = [[1, 'Day'], [7, 'Week'], [31, 'Month']] as const;
    const chosen = (value: unknown) =>
      elements(one(Segmented({ value: value as number, options, onChange: () => {}, label: 'View' })))
        .filter((b) => b.props['aria-pressed'] === true)
        .map(text);
    expect(chosen(7)).toEqual(['Week']);
    expect(chosen(2)).toEqual([]);
    expect(chosen('7')).toEqual([]);
    const seg = one(Segmented({ value: 7, options, onChange: () => {}, label: 'View' }));
    expect(seg.props).toMatchObject({ class: 'seg', role: 'group', 'aria-label': 'View' });
    const [day, week] = elements(seg);
    expect(day!.props).toMatchObject({ type: 'button', 'aria-pressed': false });
    expect(day!.props.class).toBeUndefined();
    expect(week!.props).toMatchObject({ class: 'on', 'aria-pressed': true });
  });

  it('calls onChange with the value, also for the chosen one', () => {
    const onChange = vi.fn();
    const [, week, month] = elements(one(Segmented({ value: 'w', options: [['d', 'Day'], ['w', 'Week'], ['m', 'Month']], onChange })));
    (week!.props.onClick as () => void)();
    (month!.props.onClick as () => void)();
    expect(onChange.mock.calls).toEqual([['w'], ['m']]);
  });
});

describe('Meter', () => {
  it.each([
    [1.3, 130, 100],
    [1, 100, 100],
    [0.456, 46, 45.6],
    [0, 0, 0],
    [-0.2, -20, 0],
  ])('ratio %s reports %s with a %s%% bar', (ratio, now, width) => {
    expect(meterValues(ratio)).toEqual({ now, width });
    const m = one(Meter({ ratio, label: 'Budget' }));
    expect(m.props).toMatchObject({ class: 'meter', role: 'meter', 'aria-label': 'Budget', 'aria-valuemin': 0, 'aria-valuemax': 100, 'aria-valuenow': now });
    expect(elements(m)[0]).toMatchObject({ type: 'i', props: { style: { width: `${width}%` } } });
  });

  it('takes the given colour over the level while keeping the level class', () => {
    const m = one(Meter({ ratio: 1.2, level: 'over', color: '#3b82f6' }));
    expect(m.props.class).toBe('meter over');
    expect(elements(m)[0]!.props.style).toEqual({ width: '100%', background: '#3b82f6' });
    expect(one(Meter({ ratio: 0.9, level: 'warn' })).props.class).toBe('meter warn');
    expect(elements(one(Meter({ ratio: 0.9, level: 'warn' })))[0]!.props.style).toEqual({ width: '90%' });
  });
});

describe('StatusPill, DotName and FormField', () => {
  it.each([
    ['Draft', 'draft'], ['Sent', 'sent'], ['Partly paid', 'partial'], ['Overdue', 'overdue'], ['Paid', 'paid'],
    ['Closed', 'draft'], ['Accepted', 'accepted'], ['Declined', 'declined'], ['Invoiced', 'paid'], ['Billable', 'sent'],
    ['Not billable', 'draft'], ['Planned', 'planned'], ['Paused', 'draft'], ['Active', 'sent'],
    ['paid', 'draft'], ['Paid ', 'draft'], ['toString', 'draft'], ['', 'draft'],
  ])('%j looks like %s', (status, style) => {
    expect(pillStyle(status)).toBe(style);
    const pill = one(StatusPill({ status }));
    expect(pill).toMatchObject({ type: 'span', props: { class: `pill ${style}` } });
    expect(text(pill)).toBe(status);
  });

  it('paints the dot in its colour as a plain property', () => {
    const d = one(DotName({ color: '#e11d48', name: 'Acme' }));
    expect(d.props.class).toBe('dotname');
    expect(d.children[0]).toMatchObject({ type: 'span', props: { class: 'dot', style: { color: '#e11d48' } } });
    expect(d.children[1]).toBe('Acme');
  });

  it('labels its control, with a silent required mark and a hint', () => {
    const f = one(FormField({ label: 'Name', required: true, hint: 'Shown on invoices', children: 'CONTROL' }));
    expect(f.type).toBe('label');
    expect(f.props.class).toBe('field');
    const [span, control, small] = f.children;
    expect(text(span!)).toBe('Name *');
    expect(elements(span as never)[0]).toMatchObject({ type: 'i', props: { class: 'req', 'aria-hidden': 'true' } });
    expect(control).toBe('CONTROL');
    expect(small).toMatchObject({ type: 'small' });
    expect(text(small!)).toBe('Shown on invoices');

    const plain = one(FormField({ label: 'Notes', children: 'CONTROL' }));
    expect(plain.children.map(text)).toEqual(['Notes', 'CONTROL']);
  });
});

describe('rippleEffect', () => {
  interface Span {
    className: string;
    style: Record<string, string>;
    children: Span[];
    appendChild: (s: Span) => void;
    remove: () => void;
    gone: boolean;
  }
  function host() {
    // Each press: its clipping layer, holding the ripple.
    const spans: Span[] = [];
    const el = {
      getBoundingClientRect: () => ({ left: 100, top: 50, width: 80, height: 32 }),
      appendChild: (s: Span) => spans.push(s),
    };
    vi.stubGlobal('document', {
      createElement: () => {
        const s: Span = { className: '', style: {}, children: [], appendChild: (c) => s.children.push(c), gone: false, remove: () => (s.gone = true) };
        return s;
      },
    });
    const press = (x: number, y: number) => rippleEffect({ currentTarget: el, clientX: x, clientY: y } as unknown as PointerEvent);
    return { spans, press };
  }
  const motion = (reduce: boolean) => vi.stubGlobal('matchMedia', (q: string) => ({ matches: reduce && q === '(prefers-reduced-motion: reduce)' }));

  it('adds nothing under reduced motion', () => {
    motion(true);
    const { spans, press } = host();
    press(120, 60);
    expect(spans).toEqual([]);
  });

  it('centres a circle on the pointer and removes each one 550 ms after its own press', () => {
    vi.useFakeTimers();
    motion(false);
    const { spans, press } = host();
    press(120, 60);
    expect(spans[0]!.className).toBe('ripples');
    expect(spans[0]!.children.map((c) => [c.className, c.style])).toEqual([
      ['ripple', { width: '160px', height: '160px', left: '-60px', top: '-70px' }],
    ]);
    vi.advanceTimersByTime(300);
    press(170, 80);
    vi.advanceTimersByTime(249);
    expect(spans.map((s) => s.gone)).toEqual([false, false]);
    vi.advanceTimersByTime(1);
    expect(spans.map((s) => s.gone)).toEqual([true, false]);
    vi.advanceTimersByTime(300);
    expect(spans.map((s) => s.gone)).toEqual([true, true]);
  });

  it('does nothing without an element that reports its box', () => {
    motion(false);
    expect(() => rippleEffect({ currentTarget: null } as unknown as PointerEvent)).not.toThrow();
    expect(() => rippleEffect({ currentTarget: {} } as unknown as PointerEvent)).not.toThrow();
  });
});
