import { describe, expect, it } from 'vitest';
import { countryChoices } from '../lib/countries';
import { filterChoices } from './combo-box';

describe('the words typed into a combo box', () => {
  const names = (typed: string) => filterChoices(countryChoices(), typed).map(([, name]) => name);

  it.each([
    ['United States', 'United States'],
    ['united s', 'United States'],
    ['states', 'United States'],
    ['germ', 'Germany'],
    ['cote', 'Côte d’Ivoire'],
    ['  sweden ', 'Sweden'],
    ['kingdom', 'United Kingdom'],
  ])('%j finds %j first', (typed, first) => expect(names(typed)[0]).toBe(first));

  it('keeps every choice for no text and none for words no name has', () => {
    expect(names('')).toHaveLength(countryChoices().length);
    expect(names('atlantis')).toEqual([]);
    // Every word must match: "united a" is not the United States.
    expect(names('united a')).toEqual(['United Arab Emirates']);
  });
});
