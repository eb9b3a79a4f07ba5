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

/**
 * Makes `page.waitForFunction` refuse a predicate that answers a promise: Playwright takes the
 * promise itself as a truthy answer and resolves at once, so such a wait never waits. Wait on a
 * promise with until() in the test instead.
 */
export function refuseAsyncPredicates(page) {
  const waitForFunction = page.waitForFunction.bind(page);
  page.waitForFunction = (predicate, arg, options) => {
    if (typeof predicate !== 'function') return waitForFunction(predicate, arg, options);
    const refusal = `waitForFunction was given a predicate that answers a promise, which it takes as true at once; wait on it with until() instead: ${predicate}`;
    if (predicate.constructor.name === 'AsyncFunction') return Promise.reject(new TypeError(refusal));
    // A plain function may still answer a promise, so each answer is checked in the page.
    // Playwright sends a function as its text and compiles it once in the page, where an eval of
    // our own would meet the page's script policy: the check goes in as the function's text.
    const checked = () => {};
    checked.toString = () => `(arg) => {
      const answer = (${predicate})(arg);
      if (answer !== null && typeof answer === 'object' && typeof answer.then === 'function') throw new TypeError(${JSON.stringify(refusal)});
      return answer;
    }`;
    return waitForFunction(checked, arg, options);
  };
  return page;
}
