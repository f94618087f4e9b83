// Play: the progress dock, the busy cards, the markers in play errors, cancelling, the game's end,
// and the notices.
import test from 'node:test';
import assert from 'node:assert/strict';
import { suite, openLauncher, ok, err, hold, server, initReply } from './harness.mjs';

const env = suite();
const list = [server('a', { name: 'Выживание', online: 50 }), server('b', { name: 'Креатив' })];

const dockOf = (page) => page.evaluate(() => {
  const d = document.querySelector('.dock');
  const file = d.querySelector('.d-file');
  return {
    on: d.classList.contains('on'), run: d.classList.contains('run'),
    head: d.querySelector('.d-head').textContent, inf: d.querySelector('.d-inf').textContent,
    file: file.hidden ? null : file.textContent, tip: file.title,
    pct: d.querySelector('.d-pct').textContent, bar: d.querySelector('.d-fill').style.width,
    spin: d.querySelector('.ring').classList.contains('ind'), cancel: !d.querySelector('.d-cancel').hidden,
    loading: document.querySelector('.pg-main').classList.contains('loading'),
  };
});
const button = (page, key) => page.locator(`#row .card[data-key="${key}"] .bot button`);
const notices = (page) => page.locator('#nts .nt:not(.out)').evaluateAll((ns) => ns.map((n) => [n.classList[1], n.querySelector('.nt-t').textContent, n.querySelector('.nt-x').textContent]));

async function playing(over) {
  const p = await openLauncher(env, list, Object.assign({ play: hold(), cancel_play: ok(null) }, over));
  await button(p.page, 'a').click();
  await p.waitCall('play');
  return p;
}

test('"Играть" starts the play, shows the dock and keeps a second play out until the first runs', async () => {
  const p = await playing();
  try {
    assert.deepEqual((await p.calls('play'))[0].args, { server: 'a' });
    const d = await dockOf(p.page);
    assert.deepEqual([d.on, d.loading, d.head, d.pct, d.cancel, d.spin], [true, true, 'Проверка файлов игры…', '0%', true, true]);
    await p.page.waitForFunction(() => document.querySelector('#row .card[data-key=a] .bot').textContent.trim() === 'Загрузка…');
    assert.ok(await p.page.locator('#row .card[data-key=a].ld.dl').count());
    await button(p.page, 'b').click();
    await p.page.waitForSelector('.nt.warn');
    assert.deepEqual(await notices(p.page), [['warn', 'Внимание', 'Дождись окончания текущей загрузки']]);
    assert.equal((await p.calls('play')).length, 1);
    assert.deepEqual(p.errors, []);
  } finally { await p.close(); }
});

test('the dock shows each progress event', async () => {
  const cases = [
    [{ p: 0.5, st: 'dl', txt: 'Проверка', inf: '' }, { pct: '0%', spin: true, cancel: true, file: null, bar: '0.5%' }],
    [{ p: 42.7, st: 'dl', txt: 'Загрузка', inf: '1,0 / 2,0 МБ · 1.5 МБ/с', file: 'X/mods/a.jar' },
      { pct: '42%', spin: false, cancel: true, file: 'mods/a.jar', tip: 'mods/a.jar', inf: '1,0 / 2,0 МБ · 1.5 МБ/с', bar: '42.7%' }],
    [{ p: 50, st: 'dl', file: 'a.jar' }, { pct: '50%', file: 'a.jar' }],
    [{ p: null, st: 'dl', file: '' }, { pct: '0%', spin: true, file: null }],
    [{ p: 150, st: 'dl' }, { pct: '100%', bar: '100%' }],
    [{ p: -3, st: 'dl' }, { pct: '0%', bar: '0%' }],
    [{ p: 95, st: 'start', txt: 'Запуск игры…', file: 'X/y' }, { pct: '95%', cancel: false, file: null, run: false }],
    [{ p: 0, st: 'run', txt: 'Игра запущена' }, { pct: '100%', cancel: false, run: true, spin: false, bar: '100%' }],
  ];
  const p = await playing();
  try {
    for (const [event, want] of cases) {
      await p.emit('launch', Object.assign({ srv: 'a' }, event));
      const d = await dockOf(p.page);
      for (const k of Object.keys(want)) assert.deepEqual(d[k], want[k], JSON.stringify(event) + ' ' + k);
    }
  } finally { await p.close(); }
});

test('events of another server are ignored; the cards follow the stages to "Запущено"', async () => {
  const p = await playing();
  try {
    await p.emit('launch', { srv: 'b', p: 60, st: 'dl', txt: 'чужой' });
    assert.equal((await dockOf(p.page)).head, 'Проверка файлов игры…');
    await p.emit('launch', { srv: 'a', p: 95, st: 'start', txt: 'Запуск игры…' });
    await p.page.waitForFunction(() => document.querySelector('#row .card[data-key=a] .bot').textContent.trim() === 'Запуск…');
    await p.emit('launch', { srv: 'a', p: 100, st: 'run', txt: 'Игра запущена' });
    await p.page.waitForFunction(() => document.querySelector('#row .card[data-key=a] .bot').textContent.trim() === 'Запущено');
    assert.ok(await p.page.locator('#row .card[data-key=a].run').count());
  } finally { await p.close(); }
});

test('"run" gives one notice, turns the re-download off, frees the next play and clears the dock 4 s later', async () => {
  const p = await playing({ init: ok(initReply({ settings: { debug: false, dir: '', fullscreen: false, ram: 4096, redownload: true } })) });
  try {
    await p.emit('launch', { srv: 'a', p: 100, st: 'run', txt: 'Игра запущена' });
    await p.emit('launch', { srv: 'a', p: 100, st: 'run', txt: 'Игра запущена' });
    await p.page.waitForSelector('.nt.ok');
    assert.deepEqual(await notices(p.page), [['ok', 'Успешно', 'Выживание запущена']]);
    assert.equal(await p.page.evaluate(() => S.cfg.redownload), false);
    await button(p.page, 'b').click();
    await p.waitCall('play', 2);
    assert.deepEqual((await p.calls('play'))[1].args, { server: 'b' });
    assert.equal((await dockOf(p.page)).head, 'Проверка файлов игры…', 'the new play owns the dock');
    // Past the moment the old play's timer was set for: it has run, and the new play keeps the dock.
    await p.pageWait(4300);
    assert.equal((await dockOf(p.page)).on, true, 'the old play\'s timer leaves the new one alone');
  } finally { await p.close(); }
});

test('a play that stays at "run" leaves the dock 4 s later', async () => {
  const p = await playing();
  try {
    await p.page.evaluate(() => {
      window.__runAt = performance.now();
      new MutationObserver(() => {
        if (!window.__offAt && !document.querySelector('.dock').classList.contains('on')) window.__offAt = performance.now();
      }).observe(document.getElementById('win'), { attributes: true, childList: true, subtree: true });
    });
    await p.emit('launch', { srv: 'a', p: 100, st: 'run', txt: 'Игра запущена' });
    await p.page.waitForFunction(() => window.__offAt);
    const after = await p.page.evaluate(() => window.__offAt - window.__runAt);
    assert.ok(after >= 3990, 'the dock left ' + after + ' ms after "run"');
    await p.page.waitForFunction(() => document.querySelector('#row .card[data-key=a] .bot').textContent.trim().startsWith('Играть'));
  } finally { await p.close(); }
});

test('a failed play: "NEED_LOGIN" reopens sign-in, "CANCELLED" is silent, any other error is a notice', async () => {
  const hostile = 'Уже идёт загрузка <img src=x onerror="window.__pwned=1">';
  const cases = [
    ['ошибка: NEED_LOGIN', (n, dlg) => { assert.deepEqual(n, []); assert.equal(dlg.msg, 'Сессия устарела — войди заново'); assert.equal(dlg.nick, 'Alex'); assert.equal(dlg.focus, true); }],
    ['x CANCELLED y', (n, dlg) => { assert.deepEqual(n, []); assert.equal(dlg, null); }],
    ['Уже идёт загрузка', (n, dlg) => { assert.deepEqual(n, [['err', 'Ошибка', 'Выживание: Уже идёт загрузка']]); assert.equal(dlg, null); }],
    [hostile, (n) => assert.deepEqual(n, [['err', 'Ошибка', 'Выживание: ' + hostile]])],
  ];
  for (const [text, check] of cases) {
    const p = await playing();
    try {
      await p.reject('play', text);
      await p.page.waitForFunction(() => !document.querySelector('.dock').classList.contains('on'));
      await p.pageWait(250);
      const dlg = await p.page.evaluate(() => {
        const d = document.querySelector('.bd');
        return d && { msg: d.querySelector('.msg-t').textContent, nick: d.querySelector('.in-nick').value, focus: document.activeElement === d.querySelector('.in-pass') };
      });
      check(await notices(p.page), dlg);
      assert.equal(await p.page.evaluate(() => window.__pwned), undefined);
      assert.deepEqual(p.errors, []);
    } finally { await p.close(); }
  }
});

test('"Отменить" cancels, and the play\'s late "CANCELLED" does not clear a newer play', async () => {
  const p = await playing();
  try {
    await p.page.click('.d-cancel');
    await p.waitCall('cancel_play');
    assert.equal((await dockOf(p.page)).on, false);
    assert.deepEqual(await notices(p.page), [['warn', 'Внимание', 'Загрузка отменена']]);
    await button(p.page, 'b').click();
    await p.waitCall('play', 2);
    await p.reject('play', 'CANCELLED');
    await p.pageWait(200);
    const d = await dockOf(p.page);
    assert.equal(d.on, true);
    assert.equal(await p.page.evaluate(() => S.launch.srv), 'b');
  } finally { await p.close(); }
});

test('without an account "Играть" opens the sign-in dialog and plays nothing', async () => {
  const p = await openLauncher(env, list, { init: ok(initReply({ accounts: [], current: null })), play: ok(null) });
  try {
    await p.page.waitForSelector('.bd .dlg');
    await p.page.click('.dx');
    await p.page.waitForFunction(() => !document.querySelector('.bd'));
    await button(p.page, 'a').click();
    await p.page.waitForSelector('.bd .dlg');
    assert.equal((await p.calls('play')).length, 0);
  } finally { await p.close(); }
});

test('the game\'s end with an error code is an error notice; code 0 says nothing', async () => {
  const p = await openLauncher(env, list);
  try {
    await p.emit('game-exit', { code: 0, srv: 'a' });
    await p.emit('game-exit', { code: -1073741819, srv: 'a' });
    await p.page.waitForSelector('.nt.err');
    assert.deepEqual(await notices(p.page), [['err', 'Ошибка', 'Игра завершилась с ошибкой (код -1073741819). Логи: Настройки → Собрать архив']]);
  } finally { await p.close(); }
});

test('notices: titles and roles by kind, three at most, closed by a click', async () => {
  const p = await openLauncher(env, list);
  try {
    await p.page.evaluate(() => { toast('один', 'ok'); toast('два', true); toast('три', 'warn'); });
    await p.page.waitForSelector('#nts .nt.in');
    const roles = await p.page.locator('#nts .nt').evaluateAll((ns) => ns.map((n) => [n.querySelector('.nt-t').textContent, n.getAttribute('role'), n.querySelector('.nt-line').style.animationDuration]));
    assert.deepEqual(roles, [['Успешно', 'status', '3200ms'], ['Ошибка', 'alert', '5000ms'], ['Внимание', 'status', '3200ms']]);
    await p.page.evaluate(() => toast('четыре', 'x'));
    assert.deepEqual((await notices(p.page)).map((n) => n[2]), ['два', 'три', 'четыре']);
    assert.equal(await p.page.locator('#nts .nt').count(), 3, 'the oldest goes at once');
    await p.page.locator('#nts .nt').first().click();
    await p.page.waitForFunction(() => document.querySelectorAll('#nts .nt').length === 2);
  } finally { await p.close(); }
});

test('a notice closes at the end of its display time', async () => {
  const p = await openLauncher(env, list);
  try {
    await p.page.evaluate(() => { window.__t0 = performance.now(); toast('скоро уйдёт', 'ok'); });
    await p.page.waitForFunction(() => !document.querySelector('#nts .nt'));
    const took = await p.page.evaluate(() => performance.now() - window.__t0);
    assert.ok(took >= 3200, 'took ' + took);
  } finally { await p.close(); }
});

test('a popular card while loading keeps its accented frame and breathes; running turns it green and still', async () => {
  const p = await playing();
  const look = () => p.page.evaluate(() => {
    const c = document.querySelector('#row .card[data-key=a]');
    const cs = getComputedStyle(c);
    return [cs.animationName.split(', ').includes('bloom'), cs.getPropertyValue('--bw').trim(), cs.getPropertyValue('--bdg').trim()];
  });
  try {
    await p.emit('launch', { srv: 'a', p: 10, st: 'dl', txt: 'x' });
    assert.deepEqual(await look(), [true, '2px', '#a78bfa'], 'under the pointer');
    await p.page.mouse.move(5, 600);
    assert.deepEqual(await look(), [true, '2px', '#a78bfa']);
    await p.emit('launch', { srv: 'a', p: 100, st: 'run', txt: 'x' });
    assert.deepEqual(await look(), [false, '2px', '#4ade80']);
  } finally { await p.close(); }
});
