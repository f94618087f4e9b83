// The launcher page's boot: quick (from the starter) and with the splash, its error screen, and the
// sign-in dialog when there is no account.
import test from 'node:test';
import assert from 'node:assert/strict';
import { suite, openPage, openLauncher, launcherTable, ok, err, hold, seq, initReply, server } from './harness.mjs';

const env = suite();
const servers = [server('a'), server('b')];

test('quick boot shows skeleton cards, then the cards with their entrance', async () => {
  const p = await openPage(env.browser, env.server, 'index.html', launcherTable(servers, { get_servers: hold() }));
  try {
    await p.page.waitForSelector('.card.skel');
    assert.equal(await p.page.locator('.card.skel').count(), 5);
    await p.resolve('get_servers', { servers, totalOnline: 20, totalUsers: 0 });
    await p.page.waitForSelector('#row.intro .card');
    assert.deepEqual(await p.page.locator('#row .card').evaluateAll((cs) => cs.map((c) => c.dataset.key)), ['a', 'b']);
    assert.deepEqual(await p.callNames(), ['is_from_starter', 'init', 'get_servers']);
    await p.page.waitForFunction(() => !document.querySelector('#row.intro'));
    assert.equal(await p.page.locator('.bd').count(), 0, 'no dialog with a current account');
    assert.equal(await p.text('.tot b'), '20');
    assert.deepEqual(p.errors, []);
  } finally { await p.close(); }
});

test('splash boot walks its steps, shows the version and ends on the main page', async () => {
  const p = await openPage(env.browser, env.server, 'index.html',
    launcherTable(servers, { is_from_starter: ok(false), init: hold(), get_servers: hold() }), { viewport: { width: 560, height: 340 } });
  try {
    await p.waitHeld('init');
    assert.deepEqual((await p.calls('window_mode')).map((c) => c.args), [{ splash: true }]);
    assert.equal(await p.text('.sp-step'), 'Выбор сервера…');
    assert.match(await p.text('.sp-head'), /^Загрузка\.{0,3}$/);
    assert.equal(await p.page.locator('.sp-logo').getAttribute('src'), 'assets/icon.png');
    await p.resolve('init', initReply());
    await p.waitHeld('get_servers');
    assert.equal(await p.text('.sp-step'), 'Подключение к серверу…');
    assert.equal(await p.text('.sp-ver'), 'v0.1.0');
    await p.resolve('get_servers', { servers, totalOnline: 20, totalUsers: 0 });
    await p.page.waitForFunction(() => document.querySelector('.sp-step')?.textContent === 'Загрузка серверов…');
    await p.page.waitForFunction(() => document.querySelector('.sp-head')?.textContent === 'Готово!');
    assert.equal(await p.text('.sp-step'), 'Готово');
    await p.page.waitForSelector('#row .card');
    assert.deepEqual((await p.calls('window_mode')).map((c) => c.args), [{ splash: true }, { splash: false }]);
    assert.equal(await p.page.locator('.splash').count(), 0);
    assert.equal(await p.page.evaluate(() => document.getElementById('win').classList.contains('fade')), false);
    assert.deepEqual(p.errors, []);
  } finally { await p.close(); }
});

test('a failed splash boot shows the error as text; "Повторить" boots again without asking the starter', async () => {
  const hostile = 'Ошибка соединения с сервером <img src=x onerror="window.__pwned=1"> & "q"';
  const p = await openPage(env.browser, env.server, 'index.html',
    launcherTable(servers, { is_from_starter: ok(false), init: seq(err(hostile), ok(initReply())) }));
  try {
    await p.page.waitForSelector('.sp-errtext');
    assert.equal(await p.text('.sp-title'), 'Нет связи с сервером');
    assert.equal(await p.text('.sp-errtext'), hostile);
    assert.equal(await p.page.locator('.sp-errtext img').count(), 0);
    await p.page.click('text=Повторить');
    await p.page.waitForSelector('#row .card');
    assert.equal((await p.calls('is_from_starter')).length, 1);
    assert.equal((await p.calls('init')).length, 2);
    assert.equal(await p.page.evaluate(() => window.__pwned), undefined);
    assert.deepEqual(p.errors, []);
  } finally { await p.close(); }
});

test('"Закрыть" on the error screen fades out and closes; a refusal comes back as a notice', async () => {
  const p = await openPage(env.browser, env.server, 'index.html',
    launcherTable(servers, { is_from_starter: ok(false), init: err('нет сети'), window_close: err('окно занято') }));
  try {
    await p.page.waitForSelector('.sp-errtext');
    await p.page.click('text=Закрыть');
    await p.waitCall('window_close');
    await p.page.waitForSelector('.nt.err');
    assert.equal(await p.text('.nt.err .nt-x'), 'окно занято');
    assert.equal(await p.page.evaluate(() => document.getElementById('win').classList.contains('fade')), false);
  } finally { await p.close(); }
});

test('a failed quick boot falls back to the splash boot', async () => {
  const p = await openPage(env.browser, env.server, 'index.html',
    launcherTable(servers, { init: seq(err('сервер молчит'), ok(initReply())) }));
  try {
    await p.page.waitForSelector('#row .card');
    assert.deepEqual((await p.calls('window_mode')).map((c) => c.args), [{ splash: true }, { splash: false }]);
    assert.deepEqual(p.errors, []);
  } finally { await p.close(); }
});

test('without an account the sign-in dialog opens about 350 ms after the main page', async () => {
  const p = await openPage(env.browser, env.server, 'index.html',
    launcherTable(servers, { init: ok(initReply({ accounts: [], current: null })) }),
    { init: () => {
      new MutationObserver(() => {
        if (!window.__mainAt && document.querySelector('.pg-main')) window.__mainAt = performance.now();
        if (!window.__dialogAt && document.querySelector('.bd')) window.__dialogAt = performance.now();
      }).observe(document, { childList: true, subtree: true });
    } });
  try {
    await p.page.waitForSelector('.bd .dlg');
    const gap = await p.page.evaluate(() => window.__dialogAt - window.__mainAt);
    assert.ok(gap >= 300, 'gap ' + gap);
    assert.equal(await p.text('.d-title'), 'Вход в аккаунт');
    assert.ok(await p.page.locator('.hlogin').isVisible(), 'the header offers "Войти"');
    await p.page.waitForFunction(() => document.activeElement?.classList.contains('in-nick'));
  } finally { await p.close(); }
});

test('the page boots while the web-font service never answers, and draws in the fallback fonts', async () => {
  const p = await openLauncher(env, servers);
  try {
    const family = await p.page.evaluate(() => getComputedStyle(document.querySelector('.card .name')).fontFamily);
    assert.match(family, /Golos Text/);
    const sheets = await p.page.evaluate(() => Array.from(document.querySelectorAll('link[rel=stylesheet]'), (l) => l.getAttribute('href')));
    assert.deepEqual(sheets.slice(1), ['mock.css', 'launcher.css', 'theme.css']);
    assert.match(sheets[0], /family=Golos\+Text:wght@400;500;600;700&display=swap/);
  } finally { await p.close(); }
});

test('in the splash window a long error keeps "Повторить" and "Закрыть" in view and scrolls to its end', async () => {
  const cases = [
    ['400 characters', 'Нет ответа от сервера. '.repeat(18)],
    ['4,000 characters', 'сервер ответил ошибкой: '.repeat(170)],
    ['one long word', 'x'.repeat(1500)],
  ];
  for (const [what, text] of cases) {
    const p = await openPage(env.browser, env.server, 'index.html',
      launcherTable(servers, { is_from_starter: ok(false), init: err(text) }), { viewport: { width: 560, height: 340 } });
    try {
      await p.page.waitForSelector('.sp-errtext');
      const boxes = await p.page.evaluate(() => ['.sp-errtext', '[data-act=retry]', '[data-act=quit]'].map((s) => {
        const r = document.querySelector(s).getBoundingClientRect();
        return { top: r.top, bottom: r.bottom, left: r.left, right: r.right };
      }));
      for (const b of boxes) assert.ok(b.top >= 0 && b.bottom <= 340 && b.left >= 0 && b.right <= 560, what + ': ' + JSON.stringify(boxes));
      assert.equal(await p.text('.sp-errtext'), text, what);
      // Whatever does not fit is reached by scrolling the text itself.
      const end = await p.page.evaluate(() => {
        const t = document.querySelector('.sp-errtext');
        t.scrollTop = t.scrollHeight;
        return t.scrollHeight - t.scrollTop - t.clientHeight;
      });
      assert.ok(end < 1, what + ': ' + end);
      await p.page.click('text=Закрыть');
      await p.waitCall('window_close');
    } finally { await p.close(); }
  }
});
