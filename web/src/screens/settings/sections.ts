// The Settings page's sections, which of them a user gets, and which one a
// route's section parameter opens.

import type { IconName } from '../../kit/icons';

export type SettingsSectionId = 'general' | 'team' | 'time' | 'business' | 'invoices' | 'lists' | 'features' | 'data' | 'about';

export interface SettingsSection {
  id: SettingsSectionId;
  label: string;
  icon: IconName;
}

export const settingsSections: readonly SettingsSection[] = [
  { id: 'general', label: 'General', icon: 'prefs' },
  { id: 'team', label: 'Team', icon: 'person' },
  { id: 'time', label: 'Time tracking', icon: 'clock' },
  { id: 'business', label: 'Your business', icon: 'brief' },
  { id: 'invoices', label: 'Invoices and email', icon: 'doc' },
  { id: 'lists', label: 'Tasks and categories', icon: 'note' },
  { id: 'features', label: 'Features', icon: 'sync' },
  { id: 'data', label: 'Your data', icon: 'folder' },
  { id: 'about', label: 'About', icon: 'shield' },
];

/** What a team member does not get: the business, its invoices and the shared lists belong to the admins. */
export const memberHiddenSections: readonly SettingsSectionId[] = ['business', 'invoices', 'lists'];

/** The section a route's `section` parameter opens; older links name a card inside a section. */
export function settingsSectionFor(param: unknown): SettingsSectionId {
  if (param === 'prefs') return 'time';
  if (param === 'calendars' || param === 'integrations') return 'features';
  return settingsSections.find((s) => s.id === param)?.id ?? 'general';
}

/** The sections the navigation lists: Team only with a team record, fewer for a member. */
export function listedSections(who: { team: boolean; member: boolean }): SettingsSection[] {
  return settingsSections.filter((s) => (s.id !== 'team' || who.team) && !(who.member && memberHiddenSections.includes(s.id)));
}
