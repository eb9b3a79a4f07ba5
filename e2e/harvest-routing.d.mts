// Types of harvest-routing.mjs for the page's tests.

export const HARVEST_API_ORIGIN: string;
export const HARVEST_ID_ORIGIN: string;

export function harvestRouting(
  double: { readonly origin: string },
  fetchImpl?: (url: string, options?: RequestInit) => Promise<Response>,
): (url: string, options?: RequestInit) => Promise<Response>;
