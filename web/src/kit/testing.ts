// Test helper: expands a component's output into plain nodes without a DOM, calling the
// function components it meets (only those without hooks).

import type { VNode } from 'preact';

export interface Node {
  type: string;
  props: Record<string, unknown>;
  children: (Node | string)[];
}

export function expand(v: unknown): (Node | string)[] {
  if (v === null || v === undefined || typeof v === 'boolean') return [];
  if (Array.isArray(v)) return v.flatMap(expand);
  if (typeof v === 'string' || typeof v === 'number') return [String(v)];
  const node = v as VNode<Record<string, unknown>>;
  if (typeof node.type === 'function') return expand((node.type as (p: unknown) => unknown)(node.props));
  const { children, ...props } = node.props as Record<string, unknown>;
  return [{ type: node.type as string, props, children: expand(children) }];
}

/** The one element a component renders. */
export function one(v: unknown): Node {
  const [n] = expand(v);
  if (!n || typeof n === 'string') throw new Error('expected one element');
  return n;
}

export function text(n: Node | string): string {
  return typeof n === 'string' ? n : n.children.map(text).join('');
}

export function elements(n: Node): Node[] {
  return n.children.filter((c): c is Node => typeof c !== 'string');
}
