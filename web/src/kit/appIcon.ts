// The brand mark as a file of its own: the program's icon in the tray and on the window, drawn
// from the same constants as LogoMark, in the base (light) theme's colours.

import { logoBarPath, logoGeometry, logoTrackPath } from './logo';

export interface AppIconColours {
  accent: string;
  accentFg: string;
  logoCoral: string;
}

/** The base theme's value of each colour the mark uses, read from the token sheet's first block. */
export function tokenColours(tokensCss: string): AppIconColours {
  const root = tokensCss.slice(tokensCss.indexOf(':root'));
  const block = root.slice(0, root.indexOf('}'));
  const read = (name: string): string => {
    const found = new RegExp(`${name}:\\s*(#[0-9a-fA-F]{3,8})\\s*;`).exec(block);
    if (!found?.[1]) throw new Error(`The token sheet has no colour ${name}.`);
    return found[1];
  };
  return { accent: read('--accent'), accentFg: read('--accent-fg'), logoCoral: read('--logo-coral') };
}

/** The mark at rest (bar at its resting fill) as a standalone SVG document. */
export function appIconSvg(colours: AppIconColours): string {
  const { stems, stroke } = logoGeometry;
  const line = `fill="none" stroke-width="${stroke}" stroke-linecap="round"`;
  return [
    '<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" viewBox="0 0 24 24">',
    `<rect width="24" height="24" rx="6" fill="${colours.accent}"/>`,
    `<path d="${stems}" stroke="${colours.accentFg}" ${line}/>`,
    `<path d="${logoTrackPath}" stroke="${colours.accentFg}" stroke-opacity="0.35" ${line}/>`,
    `<path d="${logoBarPath()}" stroke="${colours.logoCoral}" ${line}/>`,
    '</svg>',
    '',
  ].join('\n');
}
