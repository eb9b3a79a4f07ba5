import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { appIconSvg, tokenColours } from './appIcon';

const tokens = readFileSync(new URL('../styles/tokens.css', import.meta.url), 'utf8');

describe('appIconSvg', () => {
  it('draws the resting mark in the base theme colours', () => {
    const svg = appIconSvg(tokenColours(tokens));
    expect(svg).toContain('viewBox="0 0 24 24"');
    expect(svg).toContain('<rect width="24" height="24" rx="6" fill="#1e8466"/>');
    expect(svg).toContain('d="M7.5 6V18M16.5 6V18" stroke="#fff"');
    expect(svg).toContain('d="M7.5 12H16.5" stroke="#fff" stroke-opacity="0.35"');
    expect(svg).toContain('d="M7.5 12H12.90" stroke="#ffb59c"');
    expect(svg.match(/stroke-width="2.1" stroke-linecap="round"/g)).toHaveLength(3);
  });

  it('names the colour a token sheet lacks', () => {
    expect(() => tokenColours(':root { --accent: #123456; }')).toThrow('The token sheet has no colour --accent-fg.');
  });
});
