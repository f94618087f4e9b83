// The server cards: status and count, the popular badge, pictures, escaping, the row, the poll.
import test from 'node:test';
import assert from 'node:assert/strict';
import { suite, openLauncher, ok, err, hold, seq, server, serverList } from './harness.mjs';

const env = suite();

// What the page shows of each card: status text, count (null while hidden), classes, badge.
const cardsOf = (page) => page.locator('#row .card').evaluateAll((cs) => cs.map((c) => ({
  key: c.dataset.key,
  status: c.querySelector('.stt').textContent,
  count: c.querySelector('.cnt').hidden ? null : c.querySelector('.num').textContent,
  off: c.classList.contains('off'),
  pop: c.classList.contains('pop'),
  badge: c.querySelector('.badge')?.textContent.trim() ?? null,
  pic: c.querySelector('img.pic').getAttribute('src'),
  name: c.querySelector('.name').textContent,
  sub: c.querySelector('.subt').textContent,
})));

test('status and count of a card follow its online value', async () => {
  const cases = [
    [12, 'Онлайн', '12', false],
    [0, 'Онлайн', '0', false],
    [-1, 'Недоступен', null, true],
    [null, 'Онлайн', null, false],
    [undefined, 'Онлайн', null, false],
  ];
  const list = cases.map(([online], i) => { const s = server('k' + i, { online }); if (online === undefined) delete s.online; return s; });
  const p = await openLauncher(env, list);
  try {
    const cards = await cardsOf(p.page);
    cases.forEach(([online, status, count, off], i) => {
      assert.deepEqual([cards[i].status, cards[i].count, cards[i].off], [status, count, off], 'online ' + online);
    });
    assert.deepEqual(p.errors, []);
  } finally { await p.close(); }
});

test('only the first server with the greatest count above 0 is popular', async () => {
  const cases = [
    [[5, 9, 9, 3], 1],
    [[0, 0, 0], -1],
    [[-1, null, 4], 2],
    [[7], 0],
    [[-1, -1], -1],
  ];
  for (const [counts, popular] of cases) {
    const p = await openLauncher(env, counts.map((online, i) => server('k' + i, { online })));
    try {
      const cards = await cardsOf(p.page);
      assert.deepEqual(cards.map((c) => c.pop), counts.map((_, i) => i === popular), String(counts));
      assert.deepEqual(cards.map((c) => c.badge), counts.map((_, i) => (i === popular ? 'Популярный' : null)), String(counts));
    } finally { await p.close(); }
  }
});

test('cards without a picture of their own take the fallback by position; the subtitle is the type, else the version', async () => {
  const list = Array.from({ length: 7 }, (_, i) => server('k' + i, { serverType: i === 1 ? 'Выживание' : '', version: '1.' + i }));
  const p = await openLauncher(env, list);
  try {
    const cards = await cardsOf(p.page);
    assert.deepEqual(cards.map((c) => c.pic), [0, 1, 2, 3, 4, 0, 1].map((i) => 'assets/shot' + i + '.webp'));
    assert.equal(cards[1].sub, 'Выживание');
    assert.equal(cards[0].sub, 'Minecraft 1.0');
    assert.equal((await p.calls('server_images')).length, 0, 'no picture names, no request');
  } finally { await p.close(); }
});

test('own pictures are asked for once by distinct name and faded in over the fallback', async () => {
  const red = 'data:image/svg+xml,' + encodeURIComponent('<svg xmlns="http://www.w3.org/2000/svg" width="4" height="2"><rect width="4" height="2" fill="red"/></svg>');
  const list = [server('a', { image: 'castle' }), server('b', { image: '' }), server('c', { image: 'castle' }), server('d', { image: 'sea' })];
  const p = await openLauncher(env, list, { server_images: hold() });
  try {
    await p.waitHeld('server_images');
    assert.deepEqual((await p.calls('server_images'))[0].args, { names: ['castle', 'sea'] });
    await p.resolve('server_images', { castle: red });
    await p.page.waitForSelector('#row .card img.pic.over');
    await p.page.waitForFunction(() => !document.querySelector('img.pic.over'));
    const cards = await cardsOf(p.page);
    assert.deepEqual(cards.map((c) => c.pic), [red, 'assets/shot1.webp', red, 'assets/shot3.webp']);
  } finally { await p.close(); }
});

test('names, keys and picture addresses from the server are shown as text and run nothing', async () => {
  const hostile = '<img src=x onerror="window.__pwned=1">&"\'<script>window.__pwned=2</script>';
  const list = [server('k"><b>x', { name: hostile, serverType: hostile, image: 'pic' }), server('b', { name: '', image: '' })];
  const addr = 'x" onerror="window.__pwned=3';
  const p = await openLauncher(env, list, { server_images: ok({ pic: addr }) });
  try {
    await p.page.waitForFunction(() => !document.querySelector('img.pic.over'));
    const cards = await cardsOf(p.page);
    assert.equal(cards[0].name, hostile);
    assert.equal(cards[0].sub, hostile);
    assert.equal(cards[0].key, 'k"><b>x');
    assert.equal(cards[1].name, '', 'an empty name stays empty');
    assert.equal(await p.page.locator('#row img[onerror], #row script, #row b').count(), 0);
    await p.pageWait(200);
    assert.equal(await p.page.evaluate(() => window.__pwned), undefined);
    assert.deepEqual(p.errors, []);
  } finally { await p.close(); }
});

test('a row wider than five cards fades at its right edge until it is scrolled to its end', async () => {
  const p = await openLauncher(env, Array.from({ length: 7 }, (_, i) => server('k' + i)));
  try {
    const widths = await p.page.evaluate(() => {
      const row = document.getElementById('row');
      const cs = getComputedStyle(row);
      const inner = row.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight);
      return { card: row.querySelector('.card').getBoundingClientRect().width, inner };
    });
    assert.ok(Math.abs(widths.card - (widths.inner - 64) / 5) < 1, JSON.stringify(widths));
    await p.page.waitForSelector('#row.more');
    await p.page.mouse.move(500, 400);
    await p.page.mouse.wheel(0, 2000);
    await p.page.waitForFunction(() => { const r = document.getElementById('row'); return r.scrollWidth - r.clientWidth - r.scrollLeft < 1; });
    assert.equal(await p.page.locator('#row.more').count(), 0);
    await p.page.mouse.wheel(0, -50);
    await p.page.waitForSelector('#row.more');
  } finally { await p.close(); }
});

test('an empty list offers "Обновить", which loads and draws the cards', async () => {
  const p = await openLauncher(env, [], { get_servers: seq(ok(serverList([])), err('нет связи'), ok(serverList([server('a')]))) });
  try {
    assert.equal(await p.text('.empty div'), 'Список серверов пуст');
    await p.page.click('text=Обновить');
    await p.page.waitForSelector('.nt.err');
    assert.equal(await p.text('.nt.err .nt-x'), 'нет связи');
    await p.page.click('text=Обновить');
    await p.page.waitForSelector('#row.intro .card');
  } finally { await p.close(); }
});

test('every 30 s the counts of the known servers follow; new and gone servers wait, failures change nothing', async () => {
  const list = [server('a', { online: 5 }), server('b', { online: 9 })];
  const p = await openLauncher(env, list, {
    get_servers: seq(
      ok(serverList(list)),
      ok({ servers: [server('b', { online: 30 }), server('z', { online: 99 })], totalOnline: 129, totalUsers: 0 }),
      err('нет связи'),
    ),
  }, { init: () => {
    // The 30-second poll on a shortened clock: only that interval is sped up.
    const real = window.setInterval;
    window.setInterval = (fn, ms, ...rest) => real(fn, ms === 30000 ? 300 : ms, ...rest);
  } });
  try {
    await p.waitCall('get_servers', 2);
    await p.page.waitForFunction(() => document.querySelector('.tot b').textContent === '129');
    let cards = await cardsOf(p.page);
    assert.deepEqual(cards.map((c) => [c.key, c.count, c.pop]), [['a', '5', false], ['b', '30', true]]);
    assert.ok(await p.page.locator('#row .card[data-key=b] .num.bump').count(), 'a changed count bumps');
    await p.waitCall('get_servers', 3);
    await p.pageWait(100);
    cards = await cardsOf(p.page);
    assert.deepEqual(cards.map((c) => c.count), ['5', '30']);
    assert.equal(await p.page.locator('.nt').count(), 0, 'a failed poll is silent');
  } finally { await p.close(); }
});

test('under reduced motion the cards, the dialog and the notices appear without movement', async () => {
  const p = await openLauncher(env, [server('a')], {}, { reducedMotion: 'reduce' });
  try {
    await p.page.evaluate(() => { toast('x', 'ok'); go('login'); });
    await p.page.waitForSelector('.bd .dlg');
    const times = await p.page.evaluate(() => {
      const of = (sel) => { const cs = getComputedStyle(document.querySelector(sel)); return [cs.animationDuration, cs.transitionDuration.split(', ')[0]]; };
      return { card: of('#row .card'), dialog: of('.dlg'), notice: of('#nts .nt'), page: of('.pg') };
    });
    for (const [what, [anim, trans]] of Object.entries(times)) {
      assert.ok(parseFloat(anim) <= 0.00001 && parseFloat(trans) <= 0.00001, what + ' ' + anim + ' ' + trans);
    }
  } finally { await p.close(); }
});

test('big counts are shortened and never reach the status pill; the exact count and a long name show as tooltips', async () => {
  const cases = [[999, '999'], [1000, '1000'], [9999, '9999'], [12345, '12,3 тыс.'], [999999, '1 млн'], [1234567, '1,2 млн'], [5e9, '5 млрд'], [1e21, '999+ трлн'], [Number.MAX_VALUE, '999+ трлн']];
  const long = 'Небесный остров над облаками';
  const p = await openLauncher(env, cases.map(([online], i) => server('k' + i, { online, name: i ? 'Сервер ' + i : long })));
  try {
    const got = await p.page.locator('#row .card').evaluateAll((cs) => cs.map((c) => {
      const a = c.querySelector('.pill.stp').getBoundingClientRect(), b = c.querySelector('.pill.cnt').getBoundingClientRect();
      return { num: c.querySelector('.num').textContent.replace(/\s/g, ' '), gap: b.left - a.right, title: c.querySelector('.pill.cnt').title };
    }));
    cases.forEach(([online, text], i) => {
      assert.equal(got[i].num, text, String(online));
      assert.ok(got[i].gap >= 4, online + ': ' + got[i].gap + ' px between the pills');
    });
    assert.equal(got[4].title.replace(/\s/g, ' '), '999 999');
    assert.equal(await p.page.locator('#row .card .name').first().getAttribute('title'), long);
    assert.equal((await p.text('.tot b')).replace(/\s/g, ' '), '999+ трлн');
  } finally { await p.close(); }
});

test('a server picture that fails to load gives way to the built-in picture of its card', async () => {
  const broken = 'data:image/png;base64,AAAA';
  const list = [server('a', { image: 'broken' }), server('b', { image: 'gone' }), server('c', { image: 'fine' })];
  const red = 'data:image/svg+xml,' + encodeURIComponent('<svg xmlns="http://www.w3.org/2000/svg" width="4" height="2"><rect width="4" height="2" fill="red"/></svg>');
  // The splash boot has the pictures before it draws the cards, so the cards start with them.
  const p = await openLauncher(env, list, { is_from_starter: ok(false), server_images: ok({ broken, gone: 'assets/none.png', fine: red }) });
  try {
    await p.page.waitForFunction(() => Array.from(document.querySelectorAll('#row img.pic'), (i) => i.complete && i.naturalWidth > 0).every(Boolean),
      null, { timeout: 20000 });
    assert.deepEqual((await cardsOf(p.page)).map((c) => c.pic), ['assets/shot0.webp', 'assets/shot1.webp', red]);
  } finally { await p.close(); }
});
