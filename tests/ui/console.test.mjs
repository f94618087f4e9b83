// The console window: backlog, live lines, the line cap, filters, search, follow, copy, reset.
import test from 'node:test';
import assert from 'node:assert/strict';
import { suite, openPage, launchBrowser, ok, err, hold } from './harness.mjs';

const env = suite();
const VIEW = { viewport: { width: 920, height: 560 } };
const line = (t, lvl) => ({ t, lvl: lvl || 'out' });

async function consolePage(backlog, over, opts, browser) {
  const p = await openPage(browser || env.browser, env.server, 'console.html',
    Object.assign({ console_backlog: ok(backlog || []), console_open_logs: ok(null), window_minimize_self: ok(null), window_close_self: ok(null) }, over),
    Object.assign({}, VIEW, opts));
  await p.page.waitForFunction(() => window.__kv.listening('log') > 0);
  return p;
}
const rows = (page) => page.locator('#rows .r').evaluateAll((rs) => rs.map((r) => [r.querySelector('.n').textContent, r.querySelector('.t').textContent, r.classList[1]]));
const counts = (page) => page.evaluate(() => ['c-all', 'c-warn', 'c-err'].map((id) => document.getElementById(id).textContent));
const flushed = (page, n) => page.waitForFunction((k) => document.querySelectorAll('#rows .r').length === k, n);
// Lines sent in one go from inside the page (thousands of evaluate calls would take too long).
const flood = (page, lines) => page.evaluate((ls) => { for (const l of ls) window.__kv.emit('log', l); }, lines);

test('the backlog is shown at start; an empty one leaves the live dot grey and the empty text', async () => {
  let p = await consolePage([line('[main/INFO]: Loading', 'out'), line('[INFO] ok', 'info'), line('', 'out')]);
  try {
    await p.page.waitForFunction(() => document.body.classList.contains('ready'));
    assert.deepEqual(await rows(p.page), [['1', '[main/INFO]: Loading', 'out'], ['2', '[INFO] ok', 'info'], ['3', ' ', 'out']]);
    assert.equal(await p.text('#sub'), 'лог текущего запуска');
    assert.equal(await p.page.locator('#empty').isVisible(), false);
    assert.equal(await p.page.locator('#live.off').count(), 0);
  } finally { await p.close(); }
  for (const answer of [ok([]), err('нет')]) {
    p = await consolePage(null, { console_backlog: answer });
    try {
      assert.equal(await p.text('#sub'), 'ожидание запуска игры');
      assert.equal(await p.page.locator('#live.off').count(), 1);
      assert.equal(await p.page.locator('#empty').isVisible(), true);
      assert.equal(await p.text('#empty'), 'Здесь появится лог игры');
      await p.emit('log', line('first', 'warn'));
      await flushed(p.page, 1);
      assert.equal(await p.page.locator('#live.off').count(), 0);
      assert.equal(await p.page.locator('#empty').isVisible(), false);
    } finally { await p.close(); }
  }
});

test('lines are placed as text: markup in a line runs nothing', async () => {
  const hostile = '<img src=x onerror="window.__pwned=1"> & "q" <script>window.__pwned=2</script>';
  const p = await consolePage([line(hostile, 'err')]);
  try {
    await p.emit('log', line(hostile, 'warn'));
    await flushed(p.page, 2);
    assert.deepEqual((await rows(p.page)).map((r) => r[1]), [hostile, hostile]);
    await p.page.fill('#q', 'img');
    await p.page.waitForSelector('#rows mark');
    assert.deepEqual((await rows(p.page)).map((r) => r[1]), [hostile, hostile]);
    assert.equal(await p.page.locator('#rows img, #rows script').count(), 0);
    assert.equal(await p.page.evaluate(() => window.__pwned), undefined);
  } finally { await p.close(); }
});

test('the 6001st line drops the first; the counts cover every line', async () => {
  const p = await consolePage();
  try {
    const lines = Array.from({ length: 6001 }, (_, i) => line('line ' + (i + 1), i % 3 === 0 ? 'warn' : i % 5 === 0 ? 'err' : 'out'));
    await flood(p.page, lines);
    await flushed(p.page, 6000);
    const r = await rows(p.page);
    assert.deepEqual(r[0], ['2', 'line 2', lines[1].lvl]);
    assert.deepEqual(r[5999], ['6001', 'line 6001', lines[6000].lvl]);
    const warn = lines.filter((l) => l.lvl === 'warn').length, errs = lines.filter((l) => l.lvl === 'err').length;
    assert.deepEqual(await counts(p.page), ['6001', String(warn), String(errs)]);
    await p.page.click('.fb[data-f=warn]');
    const shown = await rows(p.page);
    assert.equal(shown.length, lines.slice(1).filter((l) => l.lvl === 'warn').length, 'only the stored lines are drawn again');
  } finally { await p.close(); }
});

test('filters and search select the lines; the search is literal and case-insensitive', async () => {
  const p = await consolePage([
    line('xA.By here', 'out'), line('aXb elsewhere', 'warn'), line('A.B twice a.b', 'err'), line('plain', 'err'), line('ПРИВЕТ мир', 'info'),
  ]);
  try {
    await p.page.fill('#q', ' a.b ');
    assert.deepEqual((await rows(p.page)).map((r) => r[0]), ['1', '3']);
    assert.deepEqual(await p.page.locator('#rows mark').allTextContents(), ['A.B', 'A.B', 'a.b']);
    await p.page.click('.fb[data-f=err]');
    assert.deepEqual((await rows(p.page)).map((r) => r[0]), ['3']);
    await p.page.fill('#q', '');
    assert.deepEqual((await rows(p.page)).map((r) => r[0]), ['3', '4']);
    await p.page.click('.fb[data-f=warn]');
    assert.deepEqual((await rows(p.page)).map((r) => r[0]), ['2']);
    await p.page.click('.fb[data-f=all]');
    await p.page.fill('#q', 'привет');
    assert.deepEqual((await rows(p.page)).map((r) => r[0]), ['5']);
    assert.deepEqual(await p.page.locator('#rows mark').allTextContents(), ['ПРИВЕТ']);
    await p.page.fill('#q', 'nothing here');
    assert.equal(await p.page.locator('#empty').isVisible(), true);
    assert.equal(await p.page.locator('.fb.on').getAttribute('data-f'), 'all');
    assert.deepEqual(await counts(p.page), ['5', '1', '2']);
  } finally { await p.close(); }
});

test('"Копировать" copies the lines that pass the filter, also when the clipboard interface is refused', async () => {
  const backlog = [line('one', 'out'), line('two <b>', 'err'), line('three', 'err'), line('four', 'warn')];
  let p = await consolePage(backlog, {}, { permissions: ['clipboard-read', 'clipboard-write'] });
  try {
    await p.page.click('.fb[data-f=err]');
    await p.page.click('#copy');
    await p.page.waitForSelector('#copied.on');
    assert.equal(await p.page.evaluate(() => navigator.clipboard.readText()), 'two <b>\nthree');
    await p.page.waitForFunction(() => !document.getElementById('copied').classList.contains('on'));
  } finally { await p.close(); }
  p = await consolePage(backlog, {}, { init: () => {
    Object.defineProperty(navigator, 'clipboard', { value: { writeText: () => Promise.reject(new Error('refused')) } });
    document.addEventListener('copy', () => { window.__copied = document.activeElement.value; });
  } });
  try {
    await p.page.fill('#q', 'o');
    await p.page.click('#copy');
    await p.page.waitForSelector('#copied.on');
    assert.equal(await p.page.evaluate(() => window.__copied), 'one\ntwo <b>\nfour');
  } finally { await p.close(); }
});

test('following: new lines keep the end in view; scrolling up stops it; the button brings it back', async () => {
  const p = await consolePage();
  const state = () => p.page.evaluate(() => {
    const l = document.getElementById('log');
    return { left: l.scrollHeight - l.scrollTop - l.clientHeight, follow: document.getElementById('follow').classList.contains('on'), end: !document.getElementById('end').hidden };
  });
  try {
    await flood(p.page, Array.from({ length: 300 }, (_, i) => line('line ' + i)));
    await flushed(p.page, 300);
    // Chunks get their drawn heights a frame after they are added; the view follows them there.
    await p.page.waitForFunction(() => {
      const l = document.getElementById('log');
      return l.scrollHeight - l.scrollTop - l.clientHeight < 24;
    });
    let s = await state();
    assert.ok(s.left < 24 && s.follow && !s.end, JSON.stringify(s));
    await p.page.mouse.move(400, 300);
    await p.page.mouse.wheel(0, -600);
    await p.page.waitForFunction(() => !document.getElementById('end').hidden);
    s = await state();
    assert.ok(!s.follow && s.end, JSON.stringify(s));
    await flood(p.page, [line('more')]);
    await flushed(p.page, 301);
    assert.ok((await state()).left > 24, 'not following: the view stays');
    await p.page.click('#end');
    await p.page.waitForFunction(() => {
      const l = document.getElementById('log');
      return l.scrollHeight - l.scrollTop - l.clientHeight < 24;
    });
    s = await state();
    assert.ok(s.left < 24 && s.follow && !s.end, JSON.stringify(s));
    await p.page.click('#follow');
    assert.equal((await state()).follow, false);
    await p.page.click('#follow');
    assert.equal((await state()).follow, true);
  } finally { await p.close(); }
});

test('a new launch resets numbers and counts; clearing keeps the numbering', async () => {
  const p = await consolePage([line('old 1'), line('old 2', 'err')]);
  try {
    await p.emit('log-reset', { title: 'Выживание <b>' });
    assert.equal(await p.text('#sub'), 'Выживание <b> · идёт запуск');
    assert.deepEqual(await rows(p.page), []);
    assert.deepEqual(await counts(p.page), ['0', '0', '0']);
    await p.emit('log', line('new', 'err'));
    await flushed(p.page, 1);
    assert.deepEqual(await rows(p.page), [['1', 'new', 'err']]);
    await p.page.click('#clear');
    assert.deepEqual([await rows(p.page), await counts(p.page)], [[], ['0', '0', '0']]);
    await p.emit('log', line('after'));
    await flushed(p.page, 1);
    assert.deepEqual(await rows(p.page), [['2', 'after', 'out']]);
    await p.emit('log-reset', {});
    assert.equal(await p.text('#sub'), 'идёт запуск');
  } finally { await p.close(); }
});

test('the buttons "Логи", "Свернуть" and "Закрыть" invoke their commands; their failures stay silent', async () => {
  const p = await consolePage([], { console_open_logs: err('нет папки'), window_minimize_self: err('x') });
  try {
    await p.page.click('#logs');
    await p.page.click('#min');
    await p.page.click('#close');
    await p.waitCall('window_close_self');
    assert.deepEqual(await p.callNames(), ['console_backlog', 'console_open_logs', 'window_minimize_self', 'window_close_self']);
    assert.equal((await p.calls('console_open_logs'))[0].args, undefined);
    assert.deepEqual(p.errors, []);
  } finally { await p.close(); }
});

test('lines sent before the backlog answered are in the backlog and are not shown twice', async () => {
  const p = await openPage(env.browser, env.server, 'console.html', { console_backlog: hold() }, VIEW);
  try {
    await p.waitHeld('console_backlog');
    assert.equal(await p.page.evaluate(() => document.body.classList.contains('ready')), false, 'the page shows once its backlog is there');
    await p.emit('log', line('a'));
    await p.resolve('console_backlog', [line('a')]);
    await p.page.waitForFunction(() => document.body.classList.contains('ready'));
    await p.emit('log', line('b'));
    await flushed(p.page, 2);
    assert.deepEqual((await rows(p.page)).map((r) => r[1]), ['a', 'b']);
  } finally { await p.close(); }
});

test('a filter or a search redrawing while lines wait for their batch shows each line once', async () => {
  const p = await consolePage();
  // Each case sends lines and, before the next batch, redraws; a last line proves a batch ran since.
  const cases = [
    ['five lines, then the filter', (names) => {
      for (const t of names) window.__kv.emit('log', { t, lvl: 'out' });
      document.querySelector('.fb[data-f=all]').click();
    }, '', ['a1', 'a2', 'a3', 'a4', 'a5']],
    ['a line while the search is typed', (names) => {
      for (const t of names) window.__kv.emit('log', { t, lvl: 'out' });
      const q = document.getElementById('q');
      q.value = 'b';
      q.dispatchEvent(new Event('input'));
    }, 'b', ['b1']],
  ];
  try {
    for (const [what, act, q, names] of cases) {
      await p.page.click('#clear');
      await p.page.fill('#q', '');
      await p.page.evaluate(act, names);
      await p.emit('log', line(q + ' last'));
      await p.page.waitForFunction(() => Array.from(document.querySelectorAll('#rows .t')).some((t) => t.textContent.endsWith(' last')));
      assert.deepEqual((await rows(p.page)).map((r) => r[1]), [...names, q + ' last'], what);
    }
  } finally { await p.close(); }
});

test('following holds through a flood of long wrapped lines and ends on the newest line', async () => {
  // With its scroll bars drawn, as in the program's window.
  const browser = await launchBrowser({ scrollBars: true });
  const p = await consolePage(null, {}, {}, browser);
  try {
    const sent = await p.page.evaluate(() => new Promise((done) => {
      // Notes every time following goes off, whatever switched it.
      window.__offs = 0;
      new MutationObserver(() => { if (!document.getElementById('follow').classList.contains('on')) window.__offs++; })
        .observe(document.getElementById('follow'), { attributes: true });
      const RATE = 4000, MS = 3000, t0 = performance.now();
      let sent = 0;
      const timer = setInterval(() => {
        const due = Math.min(RATE * MS / 1000, Math.floor((performance.now() - t0) * RATE / 1000));
        for (; sent < due; sent++) {
          const len = 120 + (sent * 37) % 201;
          window.__kv.emit('log', { t: (sent + ' ').padEnd(len, sent % 2 ? 'word ' : 'x'), lvl: 'out' });
        }
        if (sent >= RATE * MS / 1000) { clearInterval(timer); done(sent); }
      }, 10);
    }));
    // The newest row inside the log's box, with following still on.
    await p.page.waitForFunction((n) => {
      const last = document.querySelector('#rows .ch:last-child .r:last-child');
      if (!last || last.querySelector('.n').textContent !== String(n)) return false;
      const log = document.getElementById('log');
      if (log.scrollHeight - log.scrollTop - log.clientHeight >= 24) return false;
      const box = log.getBoundingClientRect(), r = last.getBoundingClientRect();
      return r.bottom <= box.bottom + 1 && r.bottom > box.top;
    }, sent, { timeout: 30000 });
    assert.equal(await p.page.evaluate(() => window.__offs), 0, 'following never went off');
    assert.equal(await p.page.locator('#follow.on').count(), 1);
    // The scroll bar and the keys are the player's own scrolling too.
    const box = await p.page.locator('#log').boundingBox();
    await p.page.mouse.click(box.x + box.width - 5, box.y + box.height / 2);
    await p.page.waitForFunction(() => !document.getElementById('follow').classList.contains('on'));
    await p.page.click('#end');
    await p.page.waitForSelector('#follow.on');
    await p.page.focus('#log');
    await p.page.keyboard.press('PageUp');
    await p.page.waitForFunction(() => !document.getElementById('follow').classList.contains('on'));
  } finally { await p.close(); await browser.close(); }
});
