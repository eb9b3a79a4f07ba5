// Values that belong to this build rather than to the user's data.

/** The running version; the same text as the desktop program's own version. */
export const appVersion = '1.0.2';

/**
 * The Microsoft Store build updates itself, so it never checks the feed.
 * Set by building with VITE_STORE_BUILD=1.
 */
export const storeBuild: boolean = import.meta.env.VITE_STORE_BUILD === '1';

/** The small JSON document that names the newest version. Its host is in the HTTP scope of the desktop program. */
export const updateFeedUrl = 'https://download.tolvar.app/latest.json';

/** Opened in the user's browser from the update bar. */
export const downloadPageUrl = 'https://tolvar.app/download';

/** Where "Report a bug" addresses its e-mail. */
export const supportAddress = 'support@tolvar.app';

/** The Harvest API's version-2 root; its host is in the HTTP scope of the desktop program. */
export const harvestApiBase = 'https://api.harvestapp.com/v2/';

/** Harvest's identity service: the accounts a token reaches, and where tokens are made. */
export const harvestIdOrigin = 'https://id.getharvest.com';

/** How every Harvest request names this program. */
export const harvestUserAgent = 'Tolvar (https://tolvar.app)';

/** The maker's service, without a trailing slash; its host is in the HTTP scope of the desktop program. */
export const apiBase = 'https://api.tolvar.app';

/** Where the maker's service sends sign-in codes and team invitations from. */
export const signInSender = 'signin@tolvar.app';

/** Who makes the program, as the About section's version card names it. */
export const makerLine = 'Made by Tolvar, for freelancers who keep their own books.';
