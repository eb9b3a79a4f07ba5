// The kit's simple controls: properties in, markup out, no state of their own. Their look
// comes entirely from the style sheet's classes.

import type { ButtonHTMLAttributes, ComponentChildren, JSX } from 'preact';
import { useId } from 'preact/hooks';
import { prefersReducedMotion } from '../app/motion';
import { Icon, type IconName } from './icons';

/** The press ripple: a circle centred on the pointer that the sheet grows and fades. */
export function rippleEffect(e: PointerEvent): void {
  if (prefersReducedMotion()) return;
  const el = e.currentTarget as HTMLElement | null;
  if (!el || typeof el.getBoundingClientRect !== 'function') return;
  const box = el.getBoundingClientRect();
  const size = 2 * Math.max(box.width, box.height);
  const span = document.createElement('span');
  span.className = 'ripple';
  // Set through the DOM: the page's style policy refuses style attributes in markup.
  span.style.width = `${size}px`;
  span.style.height = `${size}px`;
  span.style.left = `${e.clientX - box.left - size / 2}px`;
  span.style.top = `${e.clientY - box.top - size / 2}px`;
  // In a layer of the host's size that clips it, so that the host itself need not clip: a lifted
  // button's hover area reaches past its box.
  const layer = document.createElement('span');
  layer.className = 'ripples';
  layer.appendChild(span);
  el.appendChild(layer);
  setTimeout(() => layer.remove(), 550);
}

type ButtonRest = Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'size' | 'icon' | 'class' | 'type'>;

export interface ButtonProps extends ButtonRest {
  variant?: 'default' | 'primary' | 'danger';
  size?: 'sm' | 'lg';
  icon?: IconName;
  children?: ComponentChildren;
  class?: string;
  type?: 'button' | 'submit' | 'reset';
}

export function buttonClass(variant: ButtonProps['variant'] = 'default', size?: string, extra?: string): string {
  const parts = ['btn'];
  if (variant !== 'default') parts.push(variant);
  if (size) parts.push(size);
  if (extra) parts.push(extra);
  return parts.join(' ');
}

// Preact calls a function component with its instance as `this`; `base` is the element it drew
// last. No hook, so that the component stays a plain function of its props outside a render.
export function Button(
  this: { base?: Element | null } | void,
  { variant = 'default', size, icon, children, class: extra, type = 'button', disabled, onClick, ...rest }: ButtonProps,
) {
  const drawn = this ? this.base : null;
  // A focused button made unavailable while its work runs would drop the focus to the document:
  // it stays focusable and says it is unavailable instead, until the focus leaves it.
  const held = disabled === true && drawn != null && typeof document !== 'undefined' && drawn === document.activeElement;
  return (
    <button
      type={type}
      class={buttonClass(variant, size, extra)}
      onPointerDown={rippleEffect}
      disabled={held ? false : disabled}
      aria-disabled={held ? 'true' : undefined}
      onClick={(e) => {
        if (e.currentTarget.getAttribute('aria-disabled') === 'true') {
          e.preventDefault();
          return;
        }
        onClick?.(e);
      }}
      {...rest}
    >
      {icon && <Icon name={icon} />}
      {children}
    </button>
  );
}

export interface IconButtonProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'icon' | 'label' | 'type'> {
  icon: IconName;
  label: string;
}

export function IconButton({ icon, label, ...rest }: IconButtonProps) {
  return (
    <button type="button" class="icon-btn" title={label} aria-label={label} onPointerDown={rippleEffect} {...rest}>
      <Icon name={icon} />
    </button>
  );
}

export interface SwitchProps {
  on: boolean;
  onChange: (on: boolean) => void;
  label?: string;
}

export function Switch({ on, onChange, label }: SwitchProps) {
  return (
    <button
      type="button"
      class={on ? 'sw on' : 'sw'}
      role="switch"
      aria-checked={on}
      aria-label={label}
      onClick={() => onChange(!on)}
    />
  );
}

export interface SegmentedProps<T> {
  value: T;
  options: readonly (readonly [T, string])[];
  onChange: (value: T) => void;
  label?: string;
  /** Choices shown but not offered now. */
  disabled?: readonly T[];
}

export function Segmented<T>({ value, options, onChange, label, disabled }: SegmentedProps<T>) {
  return (
    <div class="seg" role="group" aria-label={label}>
      {options.map(([v, text]) => {
        const on = v === value;
        return (
          <button
            key={String(v)}
            type="button"
            class={on ? 'on' : undefined}
            aria-pressed={on}
            disabled={disabled?.includes(v)}
            onPointerDown={rippleEffect}
            onClick={() => onChange(v)}
          >
            {text}
          </button>
        );
      })}
    </div>
  );
}

export type MeterLevel = 'ok' | 'warn' | 'over';

/** The meter's reported value (not clamped, so a budget at 130 % says 130) and its bar width in percent. */
export function meterValues(ratio: number): { now: number; width: number } {
  return { now: Math.round(ratio * 100), width: Math.min(100, Math.max(0, ratio * 100)) };
}

export interface MeterProps {
  ratio: number;
  level?: MeterLevel;
  color?: string;
  label?: string;
}

export function Meter({ ratio, level = 'ok', color, label }: MeterProps) {
  const { now, width } = meterValues(ratio);
  const bar: JSX.CSSProperties = { width: `${width}%` };
  if (color) bar.background = color;
  return (
    <div
      class={level === 'ok' ? 'meter' : `meter ${level}`}
      role="meter"
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={now}
    >
      <i style={bar} />
    </div>
  );
}

const pillStyles: Record<string, string> = {
  Draft: 'draft',
  Sent: 'sent',
  'Partly paid': 'partial',
  Overdue: 'overdue',
  Paid: 'paid',
  Closed: 'draft',
  Accepted: 'accepted',
  Declined: 'declined',
  Invoiced: 'paid',
  Billable: 'sent',
  'Not billable': 'draft',
  Planned: 'planned',
  Paused: 'draft',
  Active: 'sent',
};

/** The pill style of a status text; the match is exact, anything else looks like a draft. */
export function pillStyle(status: string): string {
  return Object.hasOwn(pillStyles, status) ? pillStyles[status]! : 'draft';
}

/**
 * The props of a button whose tooltip says only its name and its key ("Collapse sidebar (Ctrl+B)").
 * WebKit gives a tooltip as the button's description, which a screen reader says after the name:
 * described by itself, the description is the name, which the reader leaves unsaid, and the key
 * goes to aria-keyshortcuts, which it says as the button's shortcut.
 */
export function useNameTip(keys?: string): { id: string; 'aria-describedby': string; 'aria-keyshortcuts'?: string } {
  const id = useId();
  return keys ? { id, 'aria-describedby': id, 'aria-keyshortcuts': keys } : { id, 'aria-describedby': id };
}

export function StatusPill({ status }: { status: string }) {
  return <span class={`pill ${pillStyle(status)}`}>{status}</span>;
}

export function DotName({ color, name }: { color: string; name: ComponentChildren }) {
  return (
    <span class="dotname">
      <span class="dot" style={{ color }} />
      {name}
    </span>
  );
}

export interface FormFieldProps {
  label: string;
  children?: ComponentChildren;
  hint?: ComponentChildren;
  required?: boolean;
}

/** What a field may hold that takes its name from the field's label. */
const fieldControls =
  'input:not([type="hidden"]), select, textarea, [role="combobox"], [role="switch"], [role="spinbutton"], [role="slider"], [role="radiogroup"]';

let fieldIds = 0;

/**
 * Names the first control of a field by the label text alone and describes it by the hint:
 * the wrapping label would otherwise give it the hint, and in WebKit its own value, as its
 * name. A control that names itself (aria-label) keeps its name; descriptions of its own stay.
 */
export function labelFieldControl(box: Element | null): void {
  const control = box?.querySelector(fieldControls);
  const name = box?.firstElementChild;
  if (!control || !name) return;
  if (!name.id) name.id = `field-${++fieldIds}`;
  const hint = box.querySelector(':scope > small');
  if (hint && !hint.id) hint.id = `${name.id}-hint`;
  if (!control.hasAttribute('aria-label')) control.setAttribute('aria-labelledby', name.id);
  const own = (control.getAttribute('aria-describedby') ?? '').split(/\s+/).filter((t) => t !== '' && t !== `${name.id}-hint`);
  const ids = hint ? [...own, hint.id] : own;
  if (ids.length > 0) control.setAttribute('aria-describedby', ids.join(' '));
  else control.removeAttribute('aria-describedby');
}

export function FormField({ label, children, hint, required }: FormFieldProps) {
  return (
    // A new function each drawing, so the names are set again whenever the field is drawn.
    <label class="field" ref={(box) => labelFieldControl(box)}>
      <span>
        {label}
        {/* Inside the label's span: the field is a grid, and a mark of its own would take a row. */}
        {required && (
          <i class="req" aria-hidden="true">
            {' *'}
          </i>
        )}
      </span>
      {children}
      {hint && <small>{hint}</small>}
    </label>
  );
}

/** True for a place the user types in, where single keys and Escape belong to the text. */
export function isTypingTarget(element: EventTarget | null): boolean {
  if (!(element instanceof HTMLElement)) return false;
  return element.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(element.tagName);
}

/** A key handler that closes with Escape, keeping the key from the dialogs and pages behind. */
export function closeOnEscape(close: () => void): (e: KeyboardEvent) => void {
  return (e) => {
    if (e.key !== 'Escape') return;
    e.preventDefault();
    e.stopPropagation();
    close();
  };
}

/** A form's error line, shown only while there is an error. */
export function FormError({ error }: { error: string | null | undefined }) {
  if (!error) return null;
  return (
    <div class="err" role="alert">
      {error}
    </div>
  );
}

const tabKeys = new Set(['ArrowLeft', 'ArrowRight', 'Home', 'End']);

/** Arrow, Home and End keys for every tab list of the page; returns the function that removes them. */
export function installTabKeys(): () => void {
  const onKey = (e: KeyboardEvent) => {
    if (!tabKeys.has(e.key) || !(e.target instanceof Element)) return;
    const tab = e.target.closest('[role="tab"]');
    const list = tab?.closest('[role="tablist"]');
    if (!tab || !list) return;
    const tabs = Array.from(list.querySelectorAll<HTMLElement>('[role="tab"]')).filter((t) => !t.hasAttribute('disabled'));
    const n = tabs.length;
    const i = tabs.indexOf(tab as HTMLElement);
    if (n === 0) return;
    const next = e.key === 'Home' ? 0 : e.key === 'End' ? n - 1 : e.key === 'ArrowRight' ? (i + 1 + n) % n : (i - 1 + n) % n;
    e.preventDefault();
    const target = tabs[next]!;
    target.focus();
    target.click();
  };
  document.addEventListener('keydown', onKey);
  return () => document.removeEventListener('keydown', onKey);
}
