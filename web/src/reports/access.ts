// Accounting and automatic-export files carry invoices, rates and everyone's
// hours; in a team those are for its admins alone.

import type { DbHandle } from '../platform/types';
import { getTeamRole } from '../people/identity';

export const teamExportRefusalMessage = "Invoices, rates and other people's hours are for the team's admins.";

/** The reason this computer may not write those files, or null when it may. */
export async function teamExportRefusal(db: DbHandle): Promise<string | null> {
  return (await getTeamRole(db)) === 'member' ? teamExportRefusalMessage : null;
}
