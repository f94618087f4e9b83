// Shared pieces of the page tests: a static server for ui/ on loopback, headless Chromium, and a
// fake `kestrova` page API that records every invocation, answers from a per-test table and lets
// the test send events.
//
// Every request that leaves the loopback server (the web-font service, the player skins) is held
// unanswered unless a test answers it, so the tests also show that no page waits for them.

import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { before, after } from 'node:test';
import { chromium } from 'playwright-core';

export const UI_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../ui');

// The browser reaches nothing but loopback: every other name fails at once without a lookup (the
// pages' web-font address, the skins), and its own background services stay off.
export const CHROMIUM_ARGS = [
  '--no-sandbox', '--disable-gpu', '--disable-quic', '--enable-precise-memory-info',
  '--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE localhost , EXCLUDE 127.0.0.1',
  '--no-first-run', '--no-default-browser-check', '--no-pings', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--disable-domain-reliability', '--disable-breakpad',
  '--disable-client-side-phishing-detection', '--disable-default-apps', '--dns-prefetch-disable',
  '--disable-features=MediaRouter,OptimizationHints,Translate,AutofillServerCommunication,NetworkTimeServiceQuerying,CertificateTransparencyComponentUpdater',
];

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8',
  '.png': 'image/png', '.jpg': 'image/jpeg', '.webp': 'image/webp', '.svg': 'image/svg+xml',
};

// Every file under ui/ by its exact path with a leading "/", as the program's asset table holds them.
export function uiFiles() {
  const out = [];
  const walk = (dir) => {
    for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, e.name);
      if (e.isDirectory()) walk(full);
      else out.push('/' + path.relative(UI_DIR, full).split(path.sep).join('/'));
    }
  };
  walk(UI_DIR);
  return out.sort();
}

export async function startServer() {
  const files = new Map(uiFiles().map((key) => [key, fs.readFileSync(path.join(UI_DIR, key))]));
  const server = http.createServer((req, res) => {
    const key = new URL(req.url, 'http://x').pathname;
    const body = files.get(key);
    if (!body) { res.writeHead(404); res.end(); return; }
    res.writeHead(200, {
      'content-type': TYPES[path.extname(key)] || 'application/octet-stream',
      'content-security-policy': "frame-src 'none'; object-src 'none'",
    });
    res.end(body);
  });
  await new Promise((res) => server.listen(0, '127.0.0.1', res));
  const url = 'http://127.0.0.1:' + server.address().port;
  return { url, close: () => new Promise((res) => server.close(res)) };
}

// `opts.scrollBars`: draw the scroll bars, which a headless browser hides by default.
export function launchBrowser(opts = {}) {
  return chromium.launch({
    executablePath: process.env.KV_CHROMIUM || '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS,
    ignoreDefaultArgs: opts.scrollBars ? ['--hide-scrollbars'] : [],
  });
}

// Answers of the fake page API.
export const ok = (value) => ({ ok: value === undefined ? null : value });
export const err = (text) => ({ err: text });
export const hold = () => ({ hold: true });
export const seq = (...answers) => ({ seq: answers });

// Runs in the page before its scripts: the page API as the program injects it, plus `window.__kv`
// for the test.
export function fakeApi(table) {
  const calls = [];
  const listeners = new Map();
  const held = [];
  const used = Object.create(null);
  const clone = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
  function invoke(cmd, args) {
    calls.push({ cmd: String(cmd), args: clone(args) });
    let a = table[cmd];
    if (a && a.seq) { const i = used[cmd] || 0; used[cmd] = i + 1; a = a.seq[Math.min(i, a.seq.length - 1)]; }
    if (a === undefined) return Promise.reject('fake: no answer for ' + cmd);
    if (a.hold) return new Promise((res, rej) => held.push({ cmd, res, rej }));
    return 'err' in a ? Promise.reject(a.err) : Promise.resolve(clone(a.ok));
  }
  function listen(name, fn) {
    if (!listeners.has(name)) listeners.set(name, new Set());
    const set = listeners.get(name);
    const entry = (p) => fn(p);
    set.add(entry);
    return () => set.delete(entry);
  }
  function emit(name, payload) {
    for (const fn of Array.from(listeners.get(name) || [])) fn(clone(payload));
  }
  function settle(cmd, how, value) {
    const i = held.findIndex((h) => h.cmd === cmd);
    if (i < 0) throw new Error('fake: nothing held for ' + cmd);
    const [h] = held.splice(i, 1);
    h[how](clone(value));
  }
  window.__kv = {
    calls, emit,
    resolve: (cmd, v) => settle(cmd, 'res', v === undefined ? null : v),
    reject: (cmd, e) => settle(cmd, 'rej', e),
    held: (cmd) => held.filter((h) => h.cmd === cmd).length,
    listening: (name) => (listeners.get(name) || new Set()).size,
    set: (cmd, answer) => { table[cmd] = answer; delete used[cmd]; },
  };
  Object.defineProperty(window, 'kestrova', {
    value: Object.freeze({ invoke, listen, __emit: emit }), writable: false, configurable: false,
  });
}

// A page of ui/ with the fake API. Returns helpers bound to it; `errors` collects uncaught page
// errors and console errors, and `close` fails the test when any was recorded.
export async function openPage(browser, server, file, table, opts = {}) {
  const context = await browser.newContext({
    viewport: opts.viewport || { width: 1100, height: 680 },
    reducedMotion: opts.reducedMotion || 'no-preference',
  });
  if (opts.permissions) await context.grantPermissions(opts.permissions, { origin: server.url });
  // Outside addresses are held: a page that waits for one never finishes its boot.
  await context.route((url) => !url.href.startsWith(server.url + '/'), () => {});
  if (opts.route) for (const [pattern, handler] of opts.route) await context.route(pattern, handler);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e && e.stack || e)));
  page.on('console', (m) => { if (m.type() === 'error' && !/Failed to load resource/.test(m.text())) errors.push(m.text()); });
  // Error events that carry no thrown value (a ResizeObserver loop, for one) reach neither
  // listener above: the page's window sees them, and tells the console.
  await page.addInitScript(() => window.addEventListener('error', (e) => {
    if (!e.error) console.error('error event: ' + e.message);
  }));
  await page.addInitScript(fakeApi, table);
  if (opts.init) await page.addInitScript(opts.init);
  await page.goto(server.url + '/' + file, { waitUntil: 'domcontentloaded' });
  return kvPage(page, context, errors);
}

function kvPage(page, context, errors) {
  return {
    page, context, errors,
    close: async () => {
      await context.close();
      if (errors.length) throw new Error('the page reported errors:\n' + errors.join('\n'));
    },
    calls: (cmd) => page.evaluate((c) => window.__kv.calls.filter((x) => !c || x.cmd === c), cmd),
    callNames: () => page.evaluate(() => window.__kv.calls.map((x) => x.cmd)),
    emit: (name, payload) => page.evaluate(([n, p]) => window.__kv.emit(n, p), [name, payload]),
    resolve: (cmd, value) => page.evaluate(([c, v]) => window.__kv.resolve(c, v), [cmd, value]),
    reject: (cmd, e) => page.evaluate(([c, x]) => window.__kv.reject(c, x), [cmd, e]),
    set: (cmd, answer) => page.evaluate(([c, a]) => window.__kv.set(c, a), [cmd, answer]),
    waitCall: (cmd, n = 1) => page.waitForFunction(([c, k]) => window.__kv.calls.filter((x) => x.cmd === c).length >= k, [cmd, n]),
    // Waits for a timer of the page's own, set now: every timer the page set for an earlier moment
    // has run by then, however slowly the machine runs the page. Checks that something did NOT
    // happen come after this, not after a pause of the test's.
    pageWait: (ms = 0) => page.evaluate((t) => new Promise((res) => setTimeout(res, t)), ms),
    waitHeld: (cmd) => page.waitForFunction((c) => window.__kv.held(c) > 0, cmd),
    text: (sel) => page.locator(sel).first().textContent(),
    texts: (sel) => page.locator(sel).allTextContents(),
  };
}

// One browser and one server for a whole test file.
export function suite() {
  const env = {};
  before(async () => { env.server = await startServer(); env.browser = await launchBrowser(); });
  after(async () => { await env.browser?.close(); await env.server?.close(); });
  return env;
}

/* ---------- demo data ---------- */

export const PRESETS = [
  { addr: 'launcher.kestrova.ru:7241', ms: 31, name: 'Основной' },
  { addr: '203.0.113.10:7241', ms: null, name: 'Резервный' },
];

export function settings(over) {
  return Object.assign({ debug: false, dir: '', fullscreen: false, ram: 4096, redownload: false }, over);
}

export function initReply(over) {
  return Object.assign({
    accounts: ['Alex'], current: 'Alex', defaultDir: '/home/player/.kestrova',
    defaults: { debug: false, dir: '', fullscreen: false, ram: 2048, redownload: false },
    settings: settings(),
    srv: { active: PRESETS[0].addr, presets: PRESETS, server: 'auto' },
    totalRamMb: 16384, version: '0.1.0',
  }, over);
}

export function server(key, over) {
  return Object.assign({ key, name: 'Сервер ' + key, version: '1.20.1', serverType: '', description: '', online: 10, max: 100, image: '' }, over);
}

export function serverList(servers) {
  const total = servers.reduce((a, s) => a + (typeof s.online === 'number' && s.online > 0 ? s.online : 0), 0);
  return { servers, totalOnline: total, totalUsers: 0 };
}

// The launcher page's answers for a quick boot with one signed-in account and the given servers.
export function launcherTable(servers, over) {
  return Object.assign({
    is_from_starter: ok(true),
    init: ok(initReply()),
    get_servers: ok(serverList(servers)),
    server_images: ok({}),
    window_mode: ok(null),
    open_url: ok(null),
  }, over);
}

// A quick boot with the cards drawn.
export async function openLauncher(env, servers, over, opts) {
  const p = await openPage(env.browser, env.server, 'index.html', launcherTable(servers, over), opts);
  if (!opts || !opts.noWait) await p.page.waitForSelector(servers.length ? '#row .card' : '.pg-main');
  return p;
}
