// Waiting for a state, for the window tests and the browser tests alike: the limit only ends a hang.

/** Waits until the check answers something other than null or false, and answers that. */
export async function until(what, check, ms = 120_000) {
  const deadline = Date.now() + ms;
  let last;
  while (Date.now() < deadline) {
    last = await check();
    if (last) return last;
    await new Promise((r) => setTimeout(r, 250));
  }
  throw new Error(`timed out waiting for ${what}; last seen: ${JSON.stringify(last)}`);
}
