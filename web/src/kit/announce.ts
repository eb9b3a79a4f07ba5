// The page's one status writer. Every status and alert region of the page (toasts, field errors,
// "Saved", sync notes, `say`) is watched here, and each new text is handed once to the platform's
// speaker. Chromium reads the regions itself; the Linux web view's screen reader does not, so the
// desktop host speaks them over the accessibility bus.

export type Politeness = 'polite' | 'assertive';
export type Speaker = (text: string, politeness: Politeness) => void;

const regions = '[role="status"], [role="alert"], [aria-live="polite"], [aria-live="assertive"]';

function politenessOf(region: Element): Politeness {
  return region.getAttribute('role') === 'alert' || region.getAttribute('aria-live') === 'assertive' ? 'assertive' : 'polite';
}

const breaks = new Set(['DIV', 'P', 'LI', 'B', 'STRONG', 'SMALL', 'SECTION', 'H1', 'H2', 'H3', 'H4']);

/** What a screen reader would say for `node`: its text without buttons or hidden parts, its blocks
 * joined as sentences. */
export function spokenText(node: Node): string {
  const parts: string[] = [];
  const walk = (n: Node) => {
    if (n.nodeType === Node.TEXT_NODE) {
      parts.push(n.textContent ?? '');
      return;
    }
    if (!(n instanceof Element)) return;
    if (n.tagName === 'BUTTON' || n.getAttribute('aria-hidden') === 'true' || (n as HTMLElement).hidden) return;
    if (n.tagName === 'svg' || n.tagName === 'SVG') return;
    const block = breaks.has(n.tagName);
    if (block) parts.push('\n');
    for (const child of Array.from(n.childNodes)) walk(child);
    if (block) parts.push('\n');
  };
  walk(node);
  const lines = parts
    .join('')
    .split('\n')
    .map((line) => line.replace(/\s+/g, ' ').trim())
    .filter(Boolean);
  return lines.map((line, i) => (i < lines.length - 1 && !/[.!?:…]$/.test(line) ? `${line}.` : line)).join(' ');
}

/**
 * Watches the document for new status texts and gives each to `speak` once; returns the function
 * that stops watching. A text counts as new when nodes are added inside a region, when a region's
 * text changes, when a region is drawn on its own, or when an alert comes with a larger part. A
 * region drawn as part of a whole new page or form is not news, unless it is an alert.
 */
export function installAnnouncer(speak: Speaker, root: Node = document.body): () => void {
  ensureSayBox();
  const said = new WeakMap<Node, string>();

  const tell = (node: Node, region: Element) => {
    const text = spokenText(node);
    if (text === '' || said.get(node) === text) return;
    said.set(node, text);
    speak(text, politenessOf(region));
  };

  const watch = new MutationObserver((records) => {
    const changed = new Map<Node, Element>();
    const note = (node: Node, region: Element) => {
      // A part inside another new part is told with it.
      for (const other of changed.keys()) if (other !== node && other.contains(node)) return;
      for (const other of [...changed.keys()]) if (node !== other && node.contains(other)) changed.delete(other);
      changed.set(node, region);
    };
    for (const record of records) {
      const target = record.target instanceof Element ? record.target : record.target.parentElement;
      if (!target) continue;
      const around = target.closest(regions);
      if (record.type === 'characterData') {
        if (around) note(around, around);
        continue;
      }
      for (const added of Array.from(record.addedNodes)) {
        if (!added.isConnected) continue;
        if (around) {
          note(added, around);
          continue;
        }
        if (!(added instanceof Element)) continue;
        if (added.matches(regions)) {
          note(added, added);
          continue;
        }
        for (const alert of Array.from(added.querySelectorAll('[role="alert"], [aria-live="assertive"]'))) note(alert, alert);
      }
    }
    for (const [node, region] of changed) tell(node, region);
  });
  watch.observe(root, { subtree: true, childList: true, characterData: true });
  return () => watch.disconnect();
}

let sayBox: HTMLElement | null = null;

// A region is read only for what changes in it once it stands, so it is there before the first text.
function ensureSayBox(): HTMLElement {
  if (!sayBox?.isConnected) {
    sayBox = document.createElement('div');
    sayBox.className = 'sr-only';
    sayBox.setAttribute('role', 'status');
    document.body.appendChild(sayBox);
  }
  return sayBox;
}

/** Puts `text` in the page's own hidden status region, for a change that shows no text of its own
 * (a timer started, a row moved). Said again when called again with the same text. */
export function say(text: string, politeness: Politeness = 'polite'): void {
  if (typeof document === 'undefined') return;
  const box = ensureSayBox();
  box.setAttribute('aria-live', politeness);
  const line = document.createElement('p');
  line.textContent = text;
  box.replaceChildren(line);
}
