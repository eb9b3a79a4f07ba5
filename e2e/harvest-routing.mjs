// Harvest's own origins sent to a local double, so a client keeps its real addresses. Free of
// Node modules, so a page bundle can use it too.

export const HARVEST_API_ORIGIN = 'https://api.harvestapp.com';
export const HARVEST_ID_ORIGIN = 'https://id.getharvest.com';

/** A fetch that sends requests for Harvest's origins to `double.origin` and leaves others alone. */
export function harvestRouting(double, fetchImpl = globalThis.fetch) {
  return (url, options) => {
    let target = String(url);
    for (const origin of [HARVEST_API_ORIGIN, HARVEST_ID_ORIGIN]) {
      if (target === origin || target.startsWith(`${origin}/`)) target = double.origin + target.slice(origin.length);
    }
    return fetchImpl(target, options);
  };
}
