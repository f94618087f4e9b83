// The sign-in dialog, the header with its profile menu, the account actions and the player heads.
import test from 'node:test';
import assert from 'node:assert/strict';
import { suite, openLauncher, openPage, ok, err, hold, server, initReply } from './harness.mjs';

const env = suite();
const list = [server('a')];
const noAccount = { init: ok(initReply({ accounts: [], current: null })) };

async function dialog(over, opts) {
  const p = await openLauncher(env, list, Object.assign({}, noAccount, over), opts);
  await p.page.waitForSelector('.bd.open .dlg');
  return p;
}
const message = (page) => page.evaluate(() => ({
  text: document.querySelector('.msg-t').textContent,
  shown: document.querySelector('.msg').classList.contains('on'),
  nickBad: document.querySelector('.f-nick').classList.contains('bad'),
  passBad: document.querySelector('.f-pass').classList.contains('bad'),
}));
const notices = (page) => page.locator('#nts .nt:not(.out) .nt-x').allTextContents();

test('the dialog\'s fields: fresh names each time, no autofill, the eye shows the password', async () => {
  const p = await dialog();
  try {
    const names = () => p.page.evaluate(() => [document.querySelector('.in-nick').name, document.querySelector('.in-pass').name]);
    const first = await names();
    assert.match(first[0], /^kv-n-\d+$/);
    assert.match(first[1], /^kv-p-\d+$/);
    assert.deepEqual(await p.page.evaluate(() => {
      const n = document.querySelector('.in-nick'), w = document.querySelector('.in-pass');
      return [n.placeholder, n.autocomplete, n.getAttribute('autocapitalize'), n.spellcheck, w.placeholder, w.autocomplete, w.type];
    }), ['Никнейм', 'off', 'off', false, 'Пароль', 'new-password', 'password']);
    assert.equal(await p.page.locator('.in-rem').isChecked(), true, '"Запомнить меня" is on');
    await p.page.click('.eye');
    assert.equal(await p.page.locator('.in-pass').getAttribute('type'), 'text');
    await p.page.fill('.in-nick', 'Kept');
    await p.page.click('.dx');
    await p.page.waitForFunction(() => !document.querySelector('.bd'));
    await p.page.click('.hlogin');
    await p.page.waitForSelector('.bd .dlg');
    assert.notDeepEqual(await names(), first);
    assert.equal(await p.page.locator('.in-nick').inputValue(), 'Kept', 'the typed name is kept');
    await p.page.waitForFunction(() => document.activeElement?.classList.contains('in-pass'));
  } finally { await p.close(); }
});

test('submitting checks the fields, then sends the name trimmed and the password as typed', async () => {
  const cases = [
    ['', 'secret', true, { text: 'Введи никнейм', nickBad: true, passBad: false }, null],
    ['   ', 'secret', true, { text: 'Введи никнейм', nickBad: true, passBad: false }, null],
    ['  Alex ', '', true, { text: 'Введи пароль', nickBad: false, passBad: true }, null],
    ['  Alex ', ' p w ', true, null, { login: 'Alex', password: ' p w ', remember: true }],
    ['Alex', 'x', false, null, { login: 'Alex', password: 'x', remember: false }],
  ];
  for (const [nick, pass, remember, msg, sent] of cases) {
    const p = await dialog({ login: hold() });
    try {
      await p.page.fill('.in-nick', nick);
      await p.page.fill('.in-pass', pass);
      if (!remember) await p.page.click('.chk');
      await p.page.click('.d-sub');
      if (msg) {
        await p.page.waitForSelector('.dlg.shake');
        const m = await message(p.page);
        assert.deepEqual({ text: m.text, nickBad: m.nickBad, passBad: m.passBad }, msg, JSON.stringify([nick, pass]));
        assert.equal((await p.calls('login')).length, 0);
      } else {
        await p.waitCall('login');
        assert.deepEqual((await p.calls('login'))[0].args, sent);
      }
    } finally { await p.close(); }
  }
});

test('while signing in the dialog cannot be closed; a failure shows its text in the dialog', async () => {
  const hostile = 'Неверный пароль <img src=x onerror="window.__pwned=1">';
  const p = await dialog({ login: hold() });
  try {
    await p.page.fill('.in-nick', ' Alex ');
    await p.page.fill('.in-pass', 'pw');
    await p.page.keyboard.press('Enter');
    await p.waitCall('login');
    assert.deepEqual(await p.page.evaluate(() => [document.querySelector('.d-sub').disabled, document.querySelector('.d-sub').textContent.trim()]), [true, 'Вход…']);
    await p.page.click('.dx');
    await p.page.mouse.click(20, 660);
    await p.page.keyboard.press('Escape');
    await p.pageWait(300);
    assert.equal(await p.page.locator('.bd.open').count(), 1);
    await p.reject('login', hostile);
    await p.page.waitForFunction(() => document.querySelector('.msg').classList.contains('on'));
    assert.equal((await message(p.page)).text, hostile);
    assert.equal(await p.page.locator('.msg img[onerror]').count(), 0);
    assert.equal(await p.page.locator('.d-sub').isDisabled(), false);
    assert.equal(await p.page.evaluate(() => S.loginNick), 'Alex');
    await p.page.mouse.click(20, 660);
    await p.page.waitForFunction(() => !document.querySelector('.bd'));
    assert.equal(await p.page.evaluate(() => S.scr), 'main');
    assert.equal(await p.page.evaluate(() => window.__pwned), undefined);
  } finally { await p.close(); }
});

test('signing in welcomes the account and shows it in the header', async () => {
  const p = await dialog({ login: ok({ accounts: ['Alex'], current: 'Alex' }) });
  try {
    await p.page.fill('.in-nick', 'Alex');
    await p.page.fill('.in-pass', 'pw');
    await p.page.click('.d-sub');
    await p.page.waitForSelector('.nt.ok');
    assert.deepEqual(await notices(p.page), ['Добро пожаловать, Alex!']);
    await p.page.waitForFunction(() => !document.querySelector('.bd'));
    await p.page.waitForSelector('.pname');
    assert.equal(await p.text('.pname'), 'Alex');
    assert.equal(await p.page.evaluate(() => [S.scr, S.loginNick, S.adding].join('|')), 'main||false');
  } finally { await p.close(); }
});

test('the profile menu: other accounts in stored order, switching, adding; it closes on a click outside and on Escape', async () => {
  const p = await openLauncher(env, list, {
    init: ok(initReply({ accounts: ['Zed', 'Alex', 'Bo'], current: 'Alex' })),
    switch_account: ok({ accounts: ['Zed', 'Alex', 'Bo'], current: 'Bo' }),
    login: ok({ accounts: ['Zed', 'Alex', 'Bo', 'New'], current: 'New' }),
  });
  try {
    await p.page.click('.pbtn');
    await p.page.waitForSelector('.prof.open');
    assert.equal(await p.text('.pm-lbl'), 'Сменить аккаунт');
    assert.deepEqual(await p.texts('.pm-it[data-acc]'), ['Zed', 'Bo']);
    assert.deepEqual(await p.texts('.pm-it:not([data-acc]) span'), ['Добавить аккаунт', 'Личный кабинет', 'Выйти из аккаунта']);
    await p.page.mouse.click(500, 400);
    assert.equal(await p.page.locator('.prof.open').count(), 0);
    await p.page.click('.pbtn');
    await p.page.keyboard.press('Escape');
    assert.equal(await p.page.locator('.prof.open').count(), 0);

    await p.page.click('.pbtn');
    await p.page.click('.pm-it[data-acc=Bo]');
    await p.waitCall('switch_account');
    assert.deepEqual((await p.calls('switch_account'))[0].args, { name: 'Bo' });
    await p.page.waitForFunction(() => document.querySelector('.pname')?.textContent === 'Bo');
    assert.deepEqual(await notices(p.page), ['Вы вошли как Bo']);

    await p.page.click('.pbtn');
    await p.page.click('text=Добавить аккаунт');
    await p.page.waitForSelector('.bd .dlg');
    assert.equal(await p.text('.d-title'), 'Добавить аккаунт');
    assert.equal(await p.text('.d-line'), 'Аккаунт появится в меню профиля, переключаться можно в один клик');
    await p.page.fill('.in-nick', 'New');
    await p.page.fill('.in-pass', 'pw');
    await p.page.click('.d-sub');
    await p.page.waitForFunction(() => !document.querySelector('.bd'));
    assert.ok((await notices(p.page)).includes('Аккаунт добавлен, вы вошли как New'));
  } finally { await p.close(); }
});

test('"Личный кабинет" closes the menu and opens the cabinet through the program', async () => {
  const p = await openLauncher(env, list);
  try {
    await p.page.click('.pbtn');
    await p.page.click('text=Личный кабинет');
    await p.waitCall('open_url');
    assert.deepEqual((await p.calls('open_url'))[0].args, { url: 'https://kestrova.ru' });
    assert.equal(await p.page.locator('.prof.open').count(), 0);
  } finally { await p.close(); }
});

test('a failed switch changes nothing and says nothing', async () => {
  const p = await openLauncher(env, list, {
    init: ok(initReply({ accounts: ['Alex', 'Bo'], current: 'Alex' })), switch_account: err('нет такого'),
  });
  try {
    await p.page.click('.pbtn');
    await p.page.click('.pm-it[data-acc=Bo]');
    await p.waitCall('switch_account');
    await p.pageWait(400);
    assert.equal(await p.text('.pname'), 'Alex');
    assert.equal(await p.page.locator('.nt').count(), 0);
  } finally { await p.close(); }
});

test('signing out names the next account, or opens the dialog when none is left; a failure is a notice', async () => {
  const cases = [
    [ok({ accounts: ['Bo'], current: 'Bo' }), 'Вы вышли из Alex · активен Bo', 'Bo', false],
    [ok({ accounts: [], current: null }), 'Вы вышли из Alex', null, true],
    [err('не удалось сохранить'), 'не удалось сохранить', 'Alex', false],
  ];
  for (const [answer, notice, user, dialogOpen] of cases) {
    const p = await openLauncher(env, list, { init: ok(initReply({ accounts: ['Alex', 'Bo'], current: 'Alex' })), logout: answer });
    try {
      await p.page.click('.pbtn');
      await p.page.click('text=Выйти из аккаунта');
      await p.waitCall('logout');
      assert.deepEqual((await p.calls('logout'))[0].args, { name: 'Alex' });
      await p.page.waitForSelector('#nts .nt');
      assert.deepEqual(await notices(p.page), [notice]);
      await p.pageWait(400);
      assert.equal(await p.page.evaluate(() => S.user), user);
      assert.equal(await p.page.locator('.bd .dlg').count(), dialogOpen ? 1 : 0);
      if (user) assert.equal(await p.text('.pname'), user);
      else assert.ok(await p.page.locator('.hlogin').count());
    } finally { await p.close(); }
  }
});

test('window buttons minimise and close; a refused command is a notice', async () => {
  const p = await openLauncher(env, list, { window_minimize: err('нельзя'), window_close: ok(null) });
  try {
    await p.page.click('.wb[data-act=min]');
    await p.page.waitForSelector('.nt.err');
    assert.deepEqual(await notices(p.page), ['нельзя']);
    await p.page.click('.wb.x');
    await p.page.waitForFunction(() => document.getElementById('win').classList.contains('fade'));
    await p.waitCall('window_close');
  } finally { await p.close(); }
});

// The generated head as the page must draw it.
function expectedHead(name) {
  let h = 7;
  for (const ch of name) h = (Math.imul(h, 31) + ch.charCodeAt(0)) >>> 0;
  return {
    hair: ['#5b3a22', '#2b2b2b', '#c9a24a', '#7a2f1a'][h % 4],
    skin: ['#e3a67b', '#c58a5e', '#f0c6a0'][h % 3],
    eye: ['#4a62d8', '#3a8a4a', '#7a4ad8'][(h >>> 3) % 3],
  };
}

test('generated heads depend only on the name', async () => {
  const names = ['Alex', 'Алекс', 'a😀b', 'x'.repeat(40), 'Bo'];
  const p = await openLauncher(env, list, { init: ok(initReply({ accounts: names, current: 'Alex' })) });
  try {
    const drawn = await p.page.evaluate((ns) => ns.map((n) => {
      const c = document.createElement('canvas');
      c.width = c.height = 8;
      paintHead(c, n);
      const x = c.getContext('2d');
      const at = (X, Y) => '#' + Array.from(x.getImageData(X, Y, 1, 1).data.slice(0, 3), (v) => v.toString(16).padStart(2, '0')).join('');
      return { hair: at(0, 0), skin: at(0, 3), eye: at(2, 4), white: at(1, 4), mouth: at(3, 5) };
    }), names);
    names.forEach((n, i) => {
      assert.deepEqual(drawn[i], Object.assign(expectedHead(n), { white: '#ffffff', mouth: '#9a5a44' }), n);
    });
    assert.equal(await p.page.locator('.hdr canvas.head').count(), names.length + 1, 'button, menu head and one per other account');
  } finally { await p.close(); }
});

test('a skin picture replaces the head: the face, with the hat layer only from a 64-pixel-high skin', async () => {
  const cases = [[64, 64, ['8,8', '40,8']], [64, 32, ['8,8']], [32, 32, []]];
  for (const [w, h, want] of cases) {
    // The skin is made by the browser itself, then served for the skin address.
    const maker = await openPage(env.browser, env.server, 'starter.html', { start: hold() });
    const png = Buffer.from((await maker.page.evaluate(([W, H]) => {
      const c = document.createElement('canvas');
      c.width = W; c.height = H;
      c.getContext('2d').fillRect(0, 0, W, H);
      return c.toDataURL('image/png');
    }, [w, h])).split(',')[1], 'base64');
    await maker.close();
    const p = await openLauncher(env, list, {}, {
      route: [['**/engine/modules/cat/cabinet/skin.php?**', (route) => route.fulfill({ contentType: 'image/png', body: png })]],
      init: () => {
        window.__draws = [];
        const draw = CanvasRenderingContext2D.prototype.drawImage;
        CanvasRenderingContext2D.prototype.drawImage = function (img, sx, sy, ...rest) {
          if (img instanceof HTMLImageElement) window.__draws.push([sx, sy].join(','), img.src);
          return draw.call(this, img, sx, sy, ...rest);
        };
      },
    });
    try {
      // The skin has loaded or failed, and every head that waited for it has been drawn.
      await p.page.waitForFunction(() => skins.has('Alex'));
      await p.page.evaluate(() => skins.get('Alex').then(() => new Promise((res) => setTimeout(res))));
      const draws = await p.page.evaluate(() => window.__draws);
      const src = draws.find((d) => d.startsWith('http'));
      if (want.length) assert.match(src, /^https:\/\/kestrova\.ru\/engine\/modules\/cat\/cabinet\/skin\.php\?user=Alex&t=\d+$/);
      const spots = draws.filter((d) => !d.startsWith('http'));
      // The button's head and the menu's head each draw the face (and the hat).
      assert.deepEqual(spots, want.length ? [...want, ...want] : [], w + 'x' + h);
    } finally { await p.close(); }
  }
});
