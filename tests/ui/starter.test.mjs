// The starter window: the start flow, its status and update events, failures and hand-over.
import test from 'node:test';
import assert from 'node:assert/strict';
import { suite, openPage, ok, err, hold, seq } from './harness.mjs';

const env = suite();
const VIEW = { viewport: { width: 360, height: 100 } };

const view = (page) => page.evaluate(() => ({
  text: document.getElementById('status').textContent,
  info: document.getElementById('info').textContent,
  ind: document.getElementById('bar').classList.contains('ind'),
  done: document.getElementById('panel').classList.contains('done'),
  failed: document.getElementById('panel').classList.contains('failed'),
  out: document.getElementById('panel').classList.contains('out'),
  buttons: getComputedStyle(document.querySelector('.btns')).display !== 'none',
}));

test('"ready" hands over to the launcher window quickly, "restart" quits', async () => {
  for (const [answer, cmd, args] of [['ready', 'enter_launcher', { quick: true }], ['restart', 'quit', undefined]]) {
    const p = await openPage(env.browser, env.server, 'starter.html', { start: hold(), enter_launcher: ok(null), quit: ok(null) }, VIEW);
    try {
      await p.waitHeld('start');
      assert.deepEqual(await view(p.page), { text: 'Инициализация', info: '', ind: true, done: false, failed: false, out: false, buttons: false });
      await p.page.waitForFunction(() => document.body.classList.contains('ready'));
      const t0 = Date.now();
      await p.resolve('start', answer);
      await p.waitCall(cmd);
      assert.ok(Date.now() - t0 >= 600, 'waits 450 ms and fades for 200 ms');
      assert.equal((await view(p.page)).out, true);
      assert.deepEqual((await p.calls(cmd))[0].args, args);
      assert.deepEqual(await p.callNames(), ['start', cmd]);
      assert.deepEqual(p.errors, []);
    } finally { await p.close(); }
  }
});

test('status events drive the text, the bar and the info line', async () => {
  const p = await openPage(env.browser, env.server, 'starter.html', { start: hold() }, VIEW);
  const width = () => p.page.evaluate(() => parseFloat(document.getElementById('fill').style.width));
  try {
    await p.waitHeld('start');
    await p.emit('st', { p: -1, txt: 'Подключение к серверу' });
    assert.deepEqual(await view(p.page), { text: 'Подключение к серверу', info: '', ind: true, done: false, failed: false, out: false, buttons: false });
    await p.emit('st', { p: 0, txt: 'Обновление лаунчера' });
    assert.equal((await view(p.page)).ind, false);
    await p.emit('dl', { done: 1000 });
    assert.equal((await view(p.page)).text, 'Обновление лаунчера', 'a count before the total is ignored');
    await p.emit('dl', { total: 10485760 });
    await p.emit('dl', { done: 5242880 });
    assert.deepEqual([(await view(p.page)).info, (await view(p.page)).text], ['5,0 / 10,0 МБ', 'Обновление лаунчера · 50%']);
    await p.page.waitForFunction(() => parseFloat(document.getElementById('fill').style.width) > 49);
    await p.emit('dl', { done: 10485760 });
    assert.deepEqual([(await view(p.page)).info, (await view(p.page)).text], ['10,0 / 10,0 МБ', 'Обновление лаунчера · 99%']);
    await p.pageWait(600);
    assert.ok((await width()) <= 99.01, 'the bar stays below 99 % until the next status');
    await p.emit('st', { p: 100, txt: 'Перезапуск' });
    assert.deepEqual(await view(p.page), { text: 'Перезапуск', info: '', ind: false, done: true, failed: false, out: false, buttons: false });
    await p.page.waitForFunction(() => parseFloat(document.getElementById('fill').style.width) > 99.5);
    await p.emit('st', { p: null, txt: 'Запуск лаунчера' });
    assert.equal((await view(p.page)).text, 'Запуск лаунчера');
  } finally { await p.close(); }
});

test('a failed start shows its text and the two ways on', async () => {
  const hostile = 'Ошибка соединения с сервером <img src=x onerror="window.__pwned=1">';
  const p = await openPage(env.browser, env.server, 'starter.html',
    { start: seq(err(hostile), hold()), enter_launcher: ok(null), quit: ok(null) }, VIEW);
  try {
    await p.page.waitForFunction(() => document.getElementById('panel').classList.contains('failed'));
    assert.deepEqual(await view(p.page), { text: hostile, info: '', ind: false, done: false, failed: true, out: false, buttons: true });
    assert.equal(await p.page.locator('#status img').count(), 0);
    await p.page.click('#retry');
    await p.waitCall('start', 2);
    assert.deepEqual(await view(p.page), { text: 'Инициализация', info: '', ind: true, done: false, failed: false, out: false, buttons: false });
    assert.equal(await p.page.evaluate(() => window.__pwned), undefined);
  } finally { await p.close(); }
});

test('"Открыть лаунчер" opens the launcher with its splash; the close button quits', async () => {
  for (const [button, cmd, args] of [['#open', 'enter_launcher', { quick: false }], ['#close', 'quit', undefined]]) {
    const p = await openPage(env.browser, env.server, 'starter.html', { start: err('нет связи'), enter_launcher: ok(null), quit: ok(null) }, VIEW);
    try {
      await p.page.waitForFunction(() => document.getElementById('panel').classList.contains('failed'));
      await p.page.click(button);
      await p.waitCall(cmd);
      assert.deepEqual((await p.calls(cmd))[0].args, args);
      assert.equal((await view(p.page)).out, true);
    } finally { await p.close(); }
  }
});

test('a hand-over that fails after the fade comes back with its error', async () => {
  const p = await openPage(env.browser, env.server, 'starter.html',
    { start: ok('ready'), enter_launcher: err('окно main уже есть') }, VIEW);
  try {
    await p.waitCall('enter_launcher');
    await p.page.waitForFunction(() => document.getElementById('panel').classList.contains('failed'));
    assert.deepEqual(await view(p.page), { text: 'окно main уже есть', info: '', ind: false, done: false, failed: true, out: false, buttons: true });
  } finally { await p.close(); }
});
