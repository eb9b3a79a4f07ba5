import { describe, expect, it } from 'vitest';
import { countryChoices, countryCodes, countryForLocale, countryName, isCountryCode, localeRegion } from './countries';

describe('countries', () => {
  it.each([
    ['de-AT', 'AT', 'AT'],
    ['en-GB', 'GB', 'GB'],
    ['zh-Hant-TW', 'TW', 'TW'],
    ['sr-Latn-RS', 'RS', 'RS'],
    ['fr_ca', 'CA', 'CA'],
    ['es-419', undefined, ''],
    ['en', undefined, ''],
    ['', undefined, ''],
    ['en-XK', 'XK', ''],
  ])('the locale %j has the region %j and offers the country %j', (tag, region, country) => {
    expect(localeRegion(tag)).toBe(region);
    expect(countryForLocale(tag)).toBe(country);
  });

  it('knows the 249 codes of ISO 3166-1, each with a name of its own, listed by name', () => {
    expect(countryCodes).toHaveLength(249);
    expect([...countryCodes].sort()).toEqual(countryCodes);
    expect(['DE', 'GB', 'JP', 'US', 'ZW'].every(isCountryCode)).toBe(true);
    expect(['de', 'UK', 'EU', 'XK', '', 'DEU', null].some(isCountryCode)).toBe(false);
    expect([countryName('DE'), countryName('GB'), countryName('CH'), countryName('JP')]).toEqual(['Germany', 'United Kingdom', 'Switzerland', 'Japan']);
    const choices = countryChoices();
    expect(choices).toHaveLength(249);
    const names = choices.map(([, name]) => name);
    expect(new Set(names).size).toBe(249);
    for (const [code, name] of choices) expect(name, code).not.toBe(code);
    expect([...names].sort((a, b) => a.localeCompare(b, 'en'))).toEqual(names);
    expect(choices[0]).toEqual(['AF', 'Afghanistan']);
  });
});
