// The test browser stays on this machine: outside names fail at once, without a lookup.
import test from 'node:test';
import assert from 'node:assert/strict';
import os from 'node:os';
import { suite } from './harness.mjs';

const env = suite();

test('the test browser resolves no name: only loopback addresses are reached', async () => {
  // A context without the harness's hold on outside addresses: what the browser itself would do.
  const context = await env.browser.newContext();
  try {
    // Names this machine would resolve to our own server (a name under "localhost", the host's own
    // name) fail too: no name goes through any resolver.
    const port = new URL(env.server.url).port;
    const names = ['fonts.googleapis.com', 'kestrova.ru', 'kestrova.localhost', os.hostname()];
    for (const name of names) {
      const page = await context.newPage();
      await assert.rejects(page.goto(`http://${name}:${port}/index.html`, { timeout: 10000 }), /ERR_NAME_NOT_RESOLVED/, name);
    }
    const loop = await (await context.newPage()).goto(env.server.url + '/index.html');
    assert.equal(loop.status(), 200);
  } finally { await context.close(); }
});
