// The settings page: memory, switches, folder, the unsaved-changes bar, the launcher-server
// selector with its live figures, saving and the page's other actions.
import test from 'node:test';
import assert from 'node:assert/strict';
import { suite, openLauncher, ok, err, hold, server, initReply, settings, PRESETS } from './harness.mjs';

const env = suite();
const list = [server('a')];
const [MAIN, BACKUP] = PRESETS;
const MiB = 1048576;

async function settingsPage(over, init) {
  const p = await openLauncher(env, list, Object.assign({
    init: ok(initReply(init)),
    ping_servers: ok([{ addr: MAIN.addr, ms: 31 }, { addr: BACKUP.addr, ms: null }]),
    speed_servers: ok([{ addr: MAIN.addr, bps: 5.5 * MiB }, { addr: BACKUP.addr, bps: null }]),
  }, over));
  await p.page.click('.si[data-go=settings]');
  await p.page.waitForSelector('.pg-set .ram');
  return p;
}

const view = (page) => page.evaluate(() => {
  const pg = document.querySelector('.pg-set');
  const sel = pg.querySelector('.srvsel');
  return {
    gb: pg.querySelector('.ram-gb').textContent, mb: pg.querySelector('.ram-mb').textContent,
    max: pg.querySelector('.ram').max, chips: Array.from(pg.querySelectorAll('.chip'), (c) => c.textContent),
    chosen: Array.from(pg.querySelectorAll('.chip.on'), (c) => c.textContent),
    hint: pg.querySelector('.hint').textContent,
    dir: pg.querySelector('.dir').textContent,
    bar: pg.querySelector('.s-bar').classList.contains('on'),
    options: Array.from(sel.options, (o) => o.textContent), value: sel.value,
    status: pg.querySelector('.b-st').textContent,
  };
});

test('the memory range and chips follow the machine\'s memory', async () => {
  const cases = [
    [16384, '16384', ['2 ГБ', '4 ГБ', '6 ГБ', '8 ГБ', '12 ГБ']],
    [3000, '2560', ['2 ГБ']],
    [1000, '2048', ['2 ГБ']],
    [undefined, '8192', ['2 ГБ', '4 ГБ', '6 ГБ', '8 ГБ']],
    [0, '8192', ['2 ГБ', '4 ГБ', '6 ГБ', '8 ГБ']],
  ];
  for (const [total, max, chips] of cases) {
    const init = initReply({ totalRamMb: total });
    if (total === undefined) delete init.totalRamMb;
    const p = await settingsPage({ init: ok(init) });
    try {
      const v = await view(p.page);
      assert.deepEqual([v.max, v.chips], [max, chips], 'total ' + total);
    } finally { await p.close(); }
  }
});

test('the memory value, its chip and the hint', async () => {
  const cases = [
    [16384, 1536, '1,5', [], 'Рекомендуем 2 ГБ: с 1,5 ГБ возможны подтормаживания.'],
    [16384, 4096, '4', ['4 ГБ'], 'Рекомендуем 2 ГБ, в системе всего 16 ГБ.'],
    [16384, 15360, '15', [], 'В системе 16 ГБ. Оставь Windows хотя бы 2 ГБ.'],
    [3000, 2048, '2', ['2 ГБ'], 'В системе 2,9 ГБ. Оставь Windows хотя бы 2 ГБ.'],
    [undefined, 6144, '6', ['6 ГБ'], 'Рекомендуем 2 ГБ.'],
  ];
  for (const [total, ram, gb, chosen, hint] of cases) {
    const init = initReply({ totalRamMb: total, settings: settings({ ram }) });
    if (total === undefined) delete init.totalRamMb;
    const p = await settingsPage({ init: ok(init) });
    try {
      const v = await view(p.page);
      assert.deepEqual([v.gb, v.mb, v.chosen, v.hint], [gb, ram + ' МБ', chosen, hint], total + '/' + ram);
    } finally { await p.close(); }
  }
});

test('changes mark the draft unsaved until they are undone, reverted or saved', async () => {
  const p = await settingsPage({ save_settings: hold() });
  try {
    assert.equal((await view(p.page)).bar, false);
    assert.equal(await p.page.locator('[data-act=save]').isDisabled(), true);
    await p.page.click('.sw-row:has-text("Полноэкранный режим")');
    assert.equal((await view(p.page)).bar, true);
    await p.page.click('.sw-row:has-text("Полноэкранный режим")');
    assert.equal((await view(p.page)).bar, false, 'changed back: nothing to save');
    await p.page.click('.chip:has-text("8 ГБ")');
    assert.deepEqual([(await view(p.page)).gb, (await view(p.page)).bar], ['8', true]);
    await p.page.click('.s-bar [data-act=revert]');
    assert.deepEqual([(await view(p.page)).gb, (await view(p.page)).bar], ['4', false]);
    await p.page.locator('.ram').fill('5120');
    assert.deepEqual([(await view(p.page)).gb, (await view(p.page)).bar], ['5', true]);
    await p.page.click('.sw-row:has-text("Режим отладки")');
    await p.page.click('.sw-row:has-text("Перекачать файлы игры")');
    await p.page.selectOption('.srvsel', BACKUP.addr);
    await p.page.click('[data-act=save]');
    await p.waitCall('save_settings');
    assert.deepEqual((await p.calls('save_settings'))[0].args, {
      settings: { ram: 5120, dir: '', fullscreen: false, debug: true, redownload: true }, server: BACKUP.addr,
    });
    assert.deepEqual(Object.keys((await p.calls('save_settings'))[0].args.settings), ['ram', 'dir', 'fullscreen', 'debug', 'redownload']);
  } finally { await p.close(); }
});

test('a save takes the answer as the saved settings and reloads the servers when the active endpoint changed', async () => {
  const saved = settings({ debug: true, ram: 6144 });
  const cases = [
    [MAIN.addr, 1],
    [BACKUP.addr, 2],
  ];
  for (const [active, serverLoads] of cases) {
    const p = await settingsPage({
      save_settings: ok({ settings: saved, srv: { active, presets: PRESETS, server: 'auto' } }),
    });
    try {
      await p.page.click('.sw-row:has-text("Режим отладки")');
      await p.page.click('.chip:has-text("6 ГБ")');
      await p.page.click('[data-act=save]');
      await p.page.waitForSelector('.nt.ok');
      assert.equal(await p.text('.nt.ok .nt-x'), 'Настройки сохранены');
      await p.pageWait(200);
      assert.equal((await view(p.page)).bar, false);
      assert.equal((await p.calls('get_servers')).length, serverLoads, 'active ' + active);
      assert.equal((await view(p.page)).status, active === MAIN.addr ? 'подключено: Основной' : 'подключено: Резервный');
    } finally { await p.close(); }
  }
});

test('a failed save is a notice and keeps the draft', async () => {
  const p = await settingsPage({ save_settings: err('не удалось сохранить <b>файл</b>') });
  try {
    await p.page.click('.chip:has-text("8 ГБ")');
    await p.page.click('[data-act=save]');
    await p.page.waitForSelector('.nt.err');
    assert.equal(await p.text('.nt.err .nt-x'), 'не удалось сохранить <b>файл</b>');
    assert.deepEqual([(await view(p.page)).gb, (await view(p.page)).bar], ['8', true]);
  } finally { await p.close(); }
});

test('leaving drops unsaved changes: by the side bar and by Escape', async () => {
  const p = await settingsPage();
  try {
    await p.page.click('.chip:has-text("8 ГБ")');
    await p.page.click('.si[data-go=main]');
    await p.page.waitForSelector('.pg-main #row');
    await p.page.click('.si[data-go=settings]');
    await p.page.waitForSelector('.pg-set .ram');
    assert.deepEqual([(await view(p.page)).gb, (await view(p.page)).bar], ['4', false]);
    await p.page.click('.chip:has-text("2 ГБ")');
    await p.page.keyboard.press('Escape');
    await p.page.waitForSelector('.pg-main #row');
    assert.equal(await p.page.evaluate(() => S.draft), null);
    assert.equal(await p.page.evaluate(() => S.cfg.ram), 4096);
  } finally { await p.close(); }
});

test('the selector\'s labels, as the pings and speeds come in', async () => {
  const p = await settingsPage({ ping_servers: hold(), speed_servers: hold() });
  try {
    await p.waitHeld('ping_servers');
    assert.deepEqual((await p.calls('ping_servers'))[0].args, { extra: null });
    let v = await view(p.page);
    assert.deepEqual(v.options, ['Автоматически (самый быстрый)', 'Основной · …', 'Резервный · …']);
    assert.equal(v.status, 'подключено: Основной');
    await p.resolve('ping_servers', [{ addr: MAIN.addr, ms: 31 }, { addr: BACKUP.addr, ms: 12 }]);
    await p.waitHeld('speed_servers');
    v = await view(p.page);
    assert.deepEqual(v.options, ['Автоматически (сейчас: Резервный, 12 мс)', 'Основной · 31 мс', 'Резервный · 12 мс']);
    assert.equal(v.status, 'замер скорости…');
    await p.resolve('speed_servers', [{ addr: MAIN.addr, bps: 5.5 * MiB }, { addr: BACKUP.addr, bps: null }]);
    await p.page.waitForFunction(() => document.querySelector('.b-st').textContent !== 'замер скорости…');
    v = await view(p.page);
    assert.deepEqual(v.options, ['Автоматически (быстрее всего: Основной, 5,5 МБ/с)', 'Основной · 31 мс · 5,5 МБ/с', 'Резервный · 12 мс']);
    assert.equal(v.status, 'подключено: Основной');
    assert.ok(!(await p.page.locator('.srvsel').textContent()).includes('7241'), 'addresses are never shown');
  } finally { await p.close(); }
});

test('no reachable preset, a failed ping, a choice that is no preset, an unknown active endpoint', async () => {
  for (const pings of [ok([{ addr: MAIN.addr, ms: null }, { addr: BACKUP.addr, ms: null }]), err('сеть недоступна')]) {
    const p = await settingsPage({ ping_servers: pings, speed_servers: ok([]) },
      { settings: settings(), srv: { active: '198.51.100.7:7241', presets: PRESETS, server: 'old.example:1' } });
    try {
      await p.waitCall('speed_servers');
      await p.page.waitForFunction(() => document.querySelector('.b-st').textContent !== 'замер скорости…');
      const v = await view(p.page);
      assert.deepEqual(v.options, ['Автоматически (нет доступных)', 'Основной · недоступен', 'Резервный · недоступен']);
      assert.equal(v.value, 'auto');
      assert.equal(v.status, 'подключено: другой сервер');
    } finally { await p.close(); }
  }
});

test('a failed speed measurement keeps the speeds measured before', async () => {
  const p = await settingsPage({
    speed_servers: { seq: [ok([{ addr: MAIN.addr, bps: 2 * MiB }, { addr: BACKUP.addr, bps: 1 * MiB }]), err('таймаут')] },
  });
  try {
    await p.waitCall('speed_servers');
    await p.page.click('.si[data-go=main]');
    await p.page.waitForSelector('.pg-main #row');
    await p.page.click('.si[data-go=settings]');
    await p.waitCall('speed_servers', 2);
    await p.page.waitForFunction(() => document.querySelector('.b-st')?.textContent === 'подключено: Основной');
    assert.deepEqual((await view(p.page)).options.slice(1), ['Основной · 31 мс · 2,0 МБ/с', 'Резервный · недоступен · 1,0 МБ/с']);
  } finally { await p.close(); }
});

test('the folder: choosing, the default, opening; the log archive; reset to defaults', async () => {
  const p = await settingsPage({
    pick_dir: { seq: [ok('/data/<игра> & "x"'), ok(null), err('диалог не открылся')] },
    open_dir: ok(null), collect_logs: ok('/home/player/Desktop/kestrova-logs.zip'),
  });
  try {
    assert.equal((await view(p.page)).dir, '/home/player/.kestrova');
    await p.page.click('[data-act=pick]');
    await p.page.waitForFunction(() => document.querySelector('.dir').textContent !== '/home/player/.kestrova');
    assert.deepEqual([(await view(p.page)).dir, (await view(p.page)).bar], ['/data/<игра> & "x"', true]);
    await p.page.click('[data-act=open]');
    await p.waitCall('open_dir');
    assert.deepEqual((await p.calls('open_dir'))[0].args, { dir: '/data/<игра> & "x"' });
    await p.page.click('[data-act=pick]');
    await p.waitCall('pick_dir', 2);
    await p.pageWait(100);
    assert.equal((await view(p.page)).dir, '/data/<игра> & "x"', 'a cancelled choice changes nothing');
    await p.page.click('[data-act=pick]');
    await p.page.waitForSelector('.nt.err');
    await p.page.click('[data-act=defdir]');
    assert.deepEqual([(await view(p.page)).dir, (await view(p.page)).bar], ['/home/player/.kestrova', false]);
    await p.page.click('[data-act=open]');
    await p.waitCall('open_dir', 2);
    assert.deepEqual((await p.calls('open_dir'))[1].args, { dir: '' });
    await p.page.click('[data-act=logs]');
    await p.page.waitForSelector('.nt.ok');
    assert.equal(await p.text('.nt.ok .nt-x'), 'Архив сохранён: /home/player/Desktop/kestrova-logs.zip');
    await p.page.click('[data-act=reset]');
    assert.deepEqual(await p.page.evaluate(() => S.draft), { debug: false, dir: '', fullscreen: false, ram: 2048, redownload: false, server: 'auto' });
    assert.equal((await view(p.page)).gb, '2');
    assert.deepEqual(p.errors, []);
  } finally { await p.close(); }
});
