// Countries as ISO 3166-1 two-letter codes, the form e-invoices and most
// tax systems name them by. Only the codes are ours; the names come from the
// engine's Intl data, in the language of the interface.

/** Every code ISO 3166-1 assigns, alphabetically. */
export const countryCodes: readonly string[] = (
  'AD AE AF AG AI AL AM AO AQ AR AS AT AU AW AX AZ BA BB BD BE BF BG BH BI BJ BL BM BN BO BQ ' +
  'BR BS BT BV BW BY BZ CA CC CD CF CG CH CI CK CL CM CN CO CR CU CV CW CX CY CZ DE DJ DK DM ' +
  'DO DZ EC EE EG EH ER ES ET FI FJ FK FM FO FR GA GB GD GE GF GG GH GI GL GM GN GP GQ GR GS ' +
  'GT GU GW GY HK HM HN HR HT HU ID IE IL IM IN IO IQ IR IS IT JE JM JO JP KE KG KH KI KM KN ' +
  'KP KR KW KY KZ LA LB LC LI LK LR LS LT LU LV LY MA MC MD ME MF MG MH MK ML MM MN MO MP MQ ' +
  'MR MS MT MU MV MW MX MY MZ NA NC NE NF NG NI NL NO NP NR NU NZ OM PA PE PF PG PH PK PL PM ' +
  'PN PR PS PT PW PY QA RE RO RS RU RW SA SB SC SD SE SG SH SI SJ SK SL SM SN SO SR SS ST SV ' +
  'SX SY SZ TC TD TF TG TH TJ TK TL TM TN TO TR TT TV TW TZ UA UG UM US UY UZ VA VC VE VG VI ' +
  'VN VU WF WS YE YT ZA ZM ZW'
).split(' ');

const known: ReadonlySet<string> = new Set(countryCodes);

export function isCountryCode(value: unknown): value is string {
  return typeof value === 'string' && known.has(value);
}

let regionNames: Intl.DisplayNames | null | undefined;

/** "DE" → "Germany"; the code itself where the engine has no name for it. */
export function countryName(code: string): string {
  if (regionNames === undefined) {
    try {
      regionNames = new Intl.DisplayNames(['en'], { type: 'region', fallback: 'none' });
    } catch {
      regionNames = null;
    }
  }
  try {
    return regionNames?.of(code) ?? code;
  } catch {
    return code;
  }
}

let choices: readonly (readonly [code: string, name: string])[] | undefined;

/** Every country as [code, name], by name. */
export function countryChoices(): readonly (readonly [code: string, name: string])[] {
  choices ??= countryCodes.map((code) => [code, countryName(code)] as const).sort((a, b) => a[1].localeCompare(b[1], 'en'));
  return choices;
}

/** The region of a BCP 47 tag, upper-cased: "de-AT" → "AT", "zh-Hant-TW" → "TW"; undefined when it names none. */
export function localeRegion(tag: string): string | undefined {
  return tag
    .split(/[-_]/)
    .slice(1)
    .find((sub) => /^[A-Za-z]{2}$/.test(sub))
    ?.toUpperCase();
}

/** The country of the locale's region ("en-GB" → "GB"), or "" when the locale names no country. */
export function countryForLocale(tag: string): string {
  const region = localeRegion(tag);
  return isCountryCode(region) ? region : '';
}
