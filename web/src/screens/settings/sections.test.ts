// Which section a link opens and which sections each kind of user gets.
import { describe, expect, test } from 'vitest';
import { listedSections, settingsSectionFor } from './sections';

describe('settings sections', () => {
  test.each([
    [undefined, 'general'],
    ['prefs', 'time'],
    ['calendars', 'features'],
    ['integrations', 'features'],
    ['data', 'data'],
    ['business', 'business'],
    ['about', 'about'],
    ['team', 'team'],
    ['Data', 'general'],
    ['toString', 'general'],
    [3, 'general'],
  ])('the parameter %j opens %s', (param, id) => {
    expect(settingsSectionFor(param)).toBe(id);
  });

  test.each([
    ['an admin on the desktop', { team: true, member: false }, ['general', 'team', 'time', 'business', 'invoices', 'lists', 'features', 'data', 'about']],
    ['a member on the desktop', { team: true, member: true }, ['general', 'team', 'time', 'features', 'data', 'about']],
    ['the browser', { team: false, member: false }, ['general', 'time', 'business', 'invoices', 'lists', 'features', 'data', 'about']],
  ])('%s gets the listed sections', (_who, who, ids) => {
    expect(listedSections(who).map((s) => s.id)).toEqual(ids);
  });
});
