// The test browser stays on this machine: outside names fail at once, without a lookup.
import test from 'node:test';
import assert from 'node:assert/strict';
import os from 'node:os';
import { suite } from './harness.mjs';

const env = suite();

test('the test browser resolves no name: only loopback addresses are reached', async () => {
  // A context without the harness's hold on outside addresses: what the browser itself would do.
  // The names are fetched by a page rather than opened, as a failed page load would have the
  // browser check its name service by looking up names of its own.
  const context = await env.browser.newContext();
  try {
    const page = await context.newPage();
    const failed = new Map();
    page.on('requestfailed', (r) => failed.set(new URL(r.url()).hostname, r.failure().errorText));
    await page.goto(env.server.url + '/assets/icon.png');
    // Names this machine would resolve to our own server (a name under "localhost", the host's own
    // name) fail too: no name goes through any resolver.
    const port = new URL(env.server.url).port;
    const names = ['fonts.googleapis.com', 'kestrova.ru', 'kestrova.localhost', os.hostname().toLowerCase()];
    const got = await page.evaluate(([list, p]) => Promise.all(list.map((n) =>
      fetch(`http://${n}:${p}/assets/icon.png`, { mode: 'no-cors' }).then(() => 'loaded', () => 'failed'))), [names, port]);
    assert.deepEqual(got, names.map(() => 'failed'));
    assert.deepEqual(names.map((n) => failed.get(n)), names.map(() => 'net::ERR_NAME_NOT_RESOLVED'));
    assert.equal(await page.evaluate((u) => fetch(u).then((r) => r.status), env.server.url + '/assets/icon.png'), 200);
  } finally { await context.close(); }
});
