// The launcher window: splash, server cards with the progress dock, settings, sign-in and accounts.
// It reaches the program only through `kestrova` (commands, events, the drag region). Every text that
// goes into markup passes through `esc`: the `h` template escapes each value it is given unless the
// value is itself markup built by `h` or `raw`.
'use strict';

/* ---------- markup ---------- */

function Markup(s) { this.s = s; }
Markup.prototype.toString = function () { return this.s; };
const raw = (s) => new Markup(String(s));

function esc(v) {
  if (v === null || v === undefined) return '';
  return String(v).replace(/[&<>"']/g, (c) =>
    c === '&' ? '&amp;' : c === '<' ? '&lt;' : c === '>' ? '&gt;' : c === '"' ? '&quot;' : '&#39;');
}

function piece(v) {
  if (v instanceof Markup) return v.s;
  if (Array.isArray(v)) return v.map(piece).join('');
  if (v === false || v === null || v === undefined) return '';
  return esc(v);
}

function h(strings, ...values) {
  let out = strings[0];
  for (let i = 0; i < values.length; i++) out += piece(values[i]) + strings[i + 1];
  return new Markup(out);
}

// The error as plain text: the text itself, else its message, else its text form.
function errMsg(e) {
  if (typeof e === 'string') return e;
  if (e && e.message !== undefined && e.message !== null) return String(e.message);
  return String(e);
}
const errText = (e) => raw(esc(errMsg(e)));

const gbFormat = new Intl.NumberFormat('ru-RU', { maximumFractionDigits: 1 });
const gb = (mb) => gbFormat.format(Math.round((mb / 1024) * 10) / 10);
const oneDecimal = new Intl.NumberFormat('ru-RU', { minimumFractionDigits: 1, maximumFractionDigits: 1 });

const wait = (ms) => new Promise((res) => setTimeout(res, ms));

// Two animation frames, or 50 ms when frames do not come (a minimised window draws none).
function nextFrame() {
  return new Promise((res) => {
    let done = false;
    const fin = () => { if (!done) { done = true; res(); } };
    requestAnimationFrame(() => requestAnimationFrame(fin));
    setTimeout(fin, 50);
  });
}

const invoke = (cmd, args) => window.kestrova.invoke(cmd, args);

/* ---------- constants ---------- */

const SITE = 'https://kestrova.ru';
const LINKS = {
  site: SITE, cab: SITE, donate: SITE, reg: SITE, forgot: SITE,
  rules: SITE + '/rules', support: SITE + '/discord', ds: SITE + '/discord',
  tg: 'https://t.me/kestrova', vk: 'https://vk.com/kestrova', yt: 'https://www.youtube.com/@kestrova',
};
const SHOTS = [0, 1, 2, 3, 4].map((i) => 'assets/shot' + i + '.webp');
const T0 = Date.now();
const headAddress = (name) =>
  SITE + '/engine/modules/cat/cabinet/skin.php?user=' + encodeURIComponent(name) + '&t=' + T0;

const NOTICE = { ok: ['Успешно', 3200], err: ['Ошибка', 5000], warn: ['Внимание', 3200] };
const RAM_MIN = 1024, RAM_STEP = 512, RAM_RECOMMENDED = 2048, RAM_CHIPS = [2, 4, 6, 8, 12];
const RING_LEN = 2 * Math.PI * 16;

function link(key) {
  const url = LINKS[key];
  if (url) invoke('open_url', { url }).catch(() => {});
}

/* ---------- icons (24-unit view box, stroke by the current colour) ---------- */

function svg(size, body, opts) {
  const o = opts || {};
  const paint = o.fill ? 'fill="currentColor" stroke="none"'
    : `fill="none" stroke="currentColor" stroke-width="${o.sw || 2}" stroke-linecap="round" stroke-linejoin="round"`;
  return raw(`<svg class="ic" width="${size}" height="${size}" viewBox="0 0 24 24" ${paint} aria-hidden="true">${body}</svg>`);
}

function starPoints() {
  const pts = [];
  for (let i = 0; i < 10; i++) {
    const r = i % 2 ? 4.6 : 10.5, a = -Math.PI / 2 + (i * Math.PI) / 5;
    pts.push((12 + r * Math.cos(a)).toFixed(2) + ',' + (12.6 + r * Math.sin(a)).toFixed(2));
  }
  return pts.join(' ');
}

function gearPath() {
  let d = '';
  for (let i = 0; i < 16; i++) {
    const a0 = (i * Math.PI) / 8 - Math.PI / 32, a1 = a0 + Math.PI / 16, r = i % 2 ? 7 : 9.4;
    for (const a of [a0, a1]) d += (d ? 'L' : 'M') + (12 + r * Math.cos(a)).toFixed(2) + ' ' + (12 + r * Math.sin(a)).toFixed(2);
  }
  return d + 'Z';
}

const I = {
  close: (s) => svg(s || 16, '<path d="M6 6l12 12M18 6L6 18"/>'),
  minimise: (s) => svg(s || 16, '<path d="M5 12h14"/>'),
  user: (s) => svg(s || 16, '<circle cx="12" cy="8" r="4"/><path d="M4 21c0-4.4 3.6-7.5 8-7.5s8 3.1 8 7.5"/>'),
  eye: (s) => svg(s || 18, '<path d="M2 12s3.6-6.5 10-6.5S22 12 22 12s-3.6 6.5-10 6.5S2 12 2 12z"/><circle cx="12" cy="12" r="3"/><path class="eye-off" d="M4 4l16 16"/>'),
  play: (s) => svg(s || 20, '<path d="M7 4.5v15l12.5-7.5z"/>', { fill: true }),
  tick: (s, sw) => svg(s || 14, '<path d="M5 12.5l4.5 4.5L19 7.5"/>', { sw }),
  signOut: (s) => svg(s || 16, '<path d="M10 4H6.5A2.5 2.5 0 0 0 4 6.5v11A2.5 2.5 0 0 0 6.5 20H10M15 16.5l4.5-4.5L15 7.5M19.5 12H9.5"/>'),
  folder: (s) => svg(s || 16, '<path d="M3 7.5A2.5 2.5 0 0 1 5.5 5h3.8l2 2.2h7.2A2.5 2.5 0 0 1 21 9.7v7.8a2.5 2.5 0 0 1-2.5 2.5h-13A2.5 2.5 0 0 1 3 17.5z"/>'),
  download: (s) => svg(s || 16, '<path d="M12 4v11M7 10.5l5 5 5-5M5 20h14"/>'),
  plus: (s) => svg(s || 16, '<path d="M12 5v14M5 12h14"/>'),
  grid: (s) => svg(s || 20, '<rect x="4" y="4" width="6.5" height="6.5" rx="1.6"/><rect x="13.5" y="4" width="6.5" height="6.5" rx="1.6"/><rect x="4" y="13.5" width="6.5" height="6.5" rx="1.6"/><rect x="13.5" y="13.5" width="6.5" height="6.5" rx="1.6"/>'),
  gear: (s) => svg(s || 20, `<path d="${gearPath()}"/><circle cx="12" cy="12" r="3"/>`),
  external: (s) => svg(s || 16, '<path d="M14 4h6v6M20 4l-8.5 8.5M18 14v3.5a2.5 2.5 0 0 1-2.5 2.5h-9A2.5 2.5 0 0 1 4 17.5v-9A2.5 2.5 0 0 1 6.5 6H10"/>'),
  reset: (s) => svg(s || 16, '<path d="M4.5 12a7.5 7.5 0 1 0 2.2-5.3L4.5 9M4.5 4.5V9H9"/>'),
  chevron: (s) => svg(s || 14, '<path d="M6 9.5l6 6 6-6"/>'),
  card: (s) => svg(s || 16, '<rect x="3" y="5.5" width="18" height="13" rx="2.5"/><path d="M3 10h18M7 15h4"/>'),
  arrow: (s) => svg(s || 16, '<path d="M5 12h13.5M13 6.5l5.5 5.5-5.5 5.5"/>', { sw: 2.4 }),
  star: (s) => svg(s || 14, `<polygon points="${starPoints()}"/>`, { fill: true }),
  person: (s) => svg(s || 15, '<circle cx="12" cy="7.5" r="4.5"/><path d="M3.5 21.5c0-5 3.8-8.5 8.5-8.5s8.5 3.5 8.5 8.5z"/>', { fill: true }),
  vk: (s) => svg(s || 19, '<path d="M4 4h16a2 2 0 0 1 2 2v12a2 2 0 0 1-2 2H4a2 2 0 0 1-2-2V6a2 2 0 0 1 2-2zm1.6 4.5 2.6 7h1.8l2.6-7h-1.9l-1.6 4.6-1.6-4.6zm7.9 0v7h1.8v-2.6l.7-.7 1.9 3.3h2.1l-2.8-4.6 2.6-2.4h-2.3l-2.2 2.2V8.5z"/>', { fill: true }),
  discord: (s) => svg(s || 19, '<path d="M7 5.5c1.6-.8 3.2-1.1 5-1.1s3.4.3 5 1.1c1.9 2.6 2.9 5.6 3 9.4-1.5 1.5-3.2 2.4-5 2.9l-1-1.8c-1.3.3-2.7.3-4 0l-1 1.8c-1.8-.5-3.5-1.4-5-2.9.1-3.8 1.1-6.8 3-9.4zm2.4 5.3a1.5 1.7 0 1 0 0 3.4 1.5 1.7 0 1 0 0-3.4zm5.2 0a1.5 1.7 0 1 0 0 3.4 1.5 1.7 0 1 0 0-3.4z"/>', { fill: true }),
  telegram: (s) => svg(s || 19, '<path d="M2.5 11.3 20.6 4c.8-.3 1.5.3 1.3 1.1l-3 14.2c-.2.9-1.1 1.2-1.8.7l-4.6-3.4-2.3 2.3c-.3.3-.8.1-.8-.3l.2-3.6 7.6-7.1-9.5 5.8-4.1-1.3c-.9-.3-.9-1.5-.1-1.8z"/>', { fill: true }),
  youtube: (s) => svg(s || 21, '<path d="M6 5.5h12c2.2 0 4 1.8 4 4v5c0 2.2-1.8 4-4 4H6c-2.2 0-4-1.8-4-4v-5c0-2.2 1.8-4 4-4zm4 3.5v6l5.2-3z"/>', { fill: true }),
  ntTick: () => svg(14, '<path d="M5 12.5l4.5 4.5L19 7.5"/>', { sw: 2.6 }),
  ntCross: () => svg(14, '<path d="M7 7l10 10M17 7L7 17"/>', { sw: 2.6 }),
  ntBang: () => svg(14, '<path d="M12 5v9M12 19v.01"/>', { sw: 2.6 }),
};

/* ---------- state ---------- */

const S = {
  scr: 'splash',
  menu: false,
  user: null,
  accounts: [],
  cfg: null,
  draft: null,
  sys: null,
  servers: [],
  total: 0,
  // Picture names come from the server list; a prototype-free table keeps names such as
  // "constructor" or "__proto__" ordinary keys.
  imgs: Object.create(null),
  launch: null,
  err: {},
  adding: false,
  loginNick: '',
  busy: false,
  splashErr: null,
};

const win = document.getElementById('win');
let ui = null;          // the mounted shell: {hdr, side, content, layer}; null while the splash shows
let modal = null;       // the open sign-in dialog's backdrop
let booted = false;
let pageSeq = 0;
const ranPlays = new WeakSet();

/* ---------- notices ---------- */

// `text` is markup: a plain string is escaped here, markup built by `h`/`raw` goes in as it is.
function toast(text, kind) {
  const k = kind === true || kind === 'err' ? 'err' : kind === 'warn' ? 'warn' : 'ok';
  const [title, ms] = NOTICE[k];
  let box = win.querySelector('#nts');
  if (!box) {
    box = document.createElement('div');
    box.id = 'nts';
    win.appendChild(box);
  }
  const live = Array.from(box.children).filter((n) => !n.classList.contains('out'));
  if (live.length >= 3) live[0].remove();
  const n = document.createElement('div');
  n.className = 'nt ' + k;
  n.setAttribute('role', k === 'err' ? 'alert' : 'status');
  const icon = k === 'ok' ? I.ntTick() : k === 'err' ? I.ntCross() : I.ntBang();
  n.innerHTML = h`<div class="nt-ic">${icon}</div><div class="nt-b"><div class="nt-t">${title}</div><div class="nt-x">${text}</div></div><div class="nt-line" style="animation-duration:${ms}ms"></div>`.s;
  box.appendChild(n);
  nextFrame().then(() => n.classList.add('in'));

  // The display time pauses with the bottom line while the pointer rests on the notice.
  let left = ms, started = Date.now(), timer = setTimeout(close, ms), closed = false;
  function close() {
    if (closed) return;
    closed = true;
    clearTimeout(timer);
    n.classList.remove('in');
    n.classList.add('out');
    setTimeout(() => n.remove(), 280);
  }
  n.addEventListener('click', close);
  n.addEventListener('mouseenter', () => { if (!closed) { clearTimeout(timer); left -= Date.now() - started; } });
  n.addEventListener('mouseleave', () => { if (!closed) { started = Date.now(); timer = setTimeout(close, Math.max(0, left)); } });
  return n;
}

/* ---------- boot and splash ---------- */

const splash = { step: 0, shown: 0, text: 'Подключение к серверу…', version: '' };

function boot() {
  if (!booted) {
    booted = true;
    // Either boot starts from a window faded out: the engine's first frame then has nothing to
    // paint, and the answers below are not kept waiting behind it. Both boots need `init`, so it is
    // asked for beside `is_from_starter` and the first boot takes its answer.
    win.classList.add('fade');
    const quick = invoke('is_from_starter');
    const init = invoke('init');
    init.catch(() => {});
    return quick
      .then((q) => q === true, () => false)
      .then((q) => (q ? quickBoot(init) : splashBoot(init).then(() => true)))
      .then((done) => (done ? undefined : splashBoot()));
  }
  return splashBoot();
}

async function splashBoot(init) {
  S.splashErr = null;
  S.scr = 'splash';
  splash.step = splash.shown = 0;
  splash.text = 'Подключение к серверу…';
  modal = null;   // the splash replaces the whole window, a dialog included
  invoke('window_mode', { splash: true }).catch(() => {});
  drawSplash();
  win.classList.remove('fade');
  try {
    splashStep(10, 'Выбор сервера…');
    applyInit(await (init || invoke('init')));
    splash.version = S.sys && S.sys.version ? 'v' + S.sys.version : '';
    const v = win.querySelector('.sp-ver');
    if (v) v.textContent = splash.version;
    splashStep(35, 'Подключение к серверу…');
    await loadServers();
    splashStep(85, 'Загрузка серверов…');
    await wait(250);
    splashStep(100, 'Готово');
    await wait(500);
    win.classList.add('fade');
    await wait(230);
    await invoke('window_mode', { splash: false }).catch(() => {});
    S.scr = 'main';
    mountShell();
    await nextFrame();
    win.classList.remove('fade');
    loginIfNoAccount();
  } catch (e) {
    S.splashErr = e;
    win.classList.remove('fade');
    drawSplash();
  }
}

async function quickBoot(init) {
  try {
    win.classList.add('fade');
    applyInit(await init);
    // The server list and its pictures get a moment (GRACE_MS) to come in before the shell is
    // first drawn: when they do, the cards show at once with their own pictures, without skeleton
    // cards drawn in between or pictures faded in over the fallback ones.
    const list = loadServers();
    list.catch(() => {});
    await Promise.race([list.then(() => pictures), wait(GRACE_MS)]).catch(() => {});
    S.loading = true;
    S.scr = 'main';
    mountShell();
    nextFrame().then(() => win.classList.remove('fade'));
    loginIfNoAccount();
    await list;
    S.loading = false;
    renderMain(true);
    return true;
  } catch (e) {
    S.loading = false;
    win.classList.remove('fade');
    return false;
  }
}

function loginIfNoAccount() {
  if (S.user) return;
  setTimeout(() => { if (ui && !S.user && S.scr !== 'splash') go('login'); }, 350);
}

function applyInit(r) {
  S.sys = r;
  S.srv = r.srv;
  S.cfg = Object.assign({}, r.settings, { server: r.srv.server });
  S.accounts = Array.isArray(r.accounts) ? r.accounts : [];
  S.user = r.current === undefined ? null : r.current;
  const presets = (r.srv && r.srv.presets) || [];
  if (presets.some((p) => p.ms !== null && p.ms !== undefined)) {
    S.pings = Object.create(null);
    for (const p of presets) S.pings[p.addr] = p.ms === undefined ? null : p.ms;
  }
}

function splashStep(p, text) {
  splash.step = p;
  splash.text = text;
  const t = win.querySelector('.sp-step');
  if (t) {
    t.textContent = text;
    t.classList.remove('rise');
    void t.offsetWidth;
    t.classList.add('rise');
  }
  const head = win.querySelector('.sp-head');
  if (head && p >= 100) head.textContent = 'Готово!';
}

const wordmark = () => h`KEST<i>ROVA</i>`;

function drawSplash() {
  ui = null;
  S.page = null;
  S.menu = false;
  const err = S.splashErr;
  win.innerHTML = h`<div class="splash${err ? ' err' : ''}" data-kv-drag-region>
<canvas class="sp-sparks" width="275" height="170"></canvas>
<div class="sp-col" data-kv-drag-region>
<img class="sp-logo" src="assets/icon.png" alt="" draggable="false">
<div class="sp-word" data-kv-drag-region>${wordmark()}</div>
${err ? h`<div class="sp-title">Нет связи с сервером</div>
<div class="sp-errtext">${errMsg(err)}</div>
<div class="sp-btns"><button class="btn prim" data-act="retry">Повторить</button><button class="btn" data-act="quit">Закрыть</button></div>`
    : h`<div class="sp-head">${splash.step >= 100 ? 'Готово!' : 'Загрузка'}</div>
<div class="sp-bar"><div class="sp-fill"></div></div>
<div class="sp-step rise">${splash.text}</div>`}
</div>
<div class="sp-ver">${splash.version}</div>
</div>`.s;
  const root = win.firstElementChild;
  root.addEventListener('click', (e) => {
    const b = e.target.closest('[data-act]');
    if (!b) return;
    if (b.dataset.act === 'retry') boot();
    if (b.dataset.act === 'quit') closeWindow();
  });
  sparks(root.querySelector('.sp-sparks'));
  if (!err) splashLoops(root);
}

// The heading's dots and the bar that eases towards the step, while this splash is on the page.
function splashLoops(root) {
  const head = root.querySelector('.sp-head'), fill = root.querySelector('.sp-fill');
  let dots = 0;
  const timer = setInterval(() => {
    if (!root.isConnected) { clearInterval(timer); return; }
    if (splash.step >= 100) { head.textContent = 'Готово!'; return; }
    dots = (dots % 3) + 1;
    head.textContent = 'Загрузка' + '.'.repeat(dots);
  }, 333);
  const frame = () => {
    if (!root.isConnected) return;
    splash.shown += (splash.step - splash.shown) / 10;
    fill.style.width = splash.shown.toFixed(2) + '%';
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
}

// 46 rising sparks on a small canvas that the page stretches over the splash.
function sparks(c) {
  const x = c.getContext('2d');
  const W = c.width, H = c.height, t0 = performance.now();
  const spawn = (anywhere) => ({
    x: Math.random() * W, y: anywhere ? Math.random() * H : H + Math.random() * 4,
    v: 0.08 + Math.random() * 0.25, col: Math.random() < 0.5 ? '#a78bfa' : '#7c3aed',
  });
  const list = Array.from({ length: 46 }, () => spawn(true));
  const frame = (now) => {
    if (!c.isConnected) return;
    const t = (now - t0) / 1000;
    x.globalAlpha = 1;
    x.fillStyle = 'rgba(0,0,0,.45)';
    x.fillRect(0, 0, W, H);
    for (let i = 0; i < list.length; i++) {
      const s = list[i];
      s.y -= s.v;
      s.x += 0.1 * Math.sin(t + s.y / 10);
      if (s.y < 0) { list[i] = spawn(false); continue; }
      x.globalAlpha = Math.min(1, s.y / 120);
      x.fillStyle = s.col;
      x.fillRect(Math.round(s.x), Math.round(s.y), 1, 1);
    }
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
}

function closeWindow() {
  win.classList.add('fade');
  wait(200).then(() => invoke('window_close')).catch((e) => {
    win.classList.remove('fade');
    toast(errText(e), 'err');
  });
}

/* ---------- server list and pictures ---------- */

// The latest request for pictures, settled once its answer is merged.
let pictures = Promise.resolve();
const GRACE_MS = 100;

async function loadServers() {
  const r = await invoke('get_servers');
  S.servers = Array.isArray(r && r.servers) ? r.servers : [];
  S.total = (r && r.totalOnline) || 0;
  loadPictures();
}

function loadPictures() {
  const names = [];
  for (const s of S.servers) if (typeof s.image === 'string' && s.image && !names.includes(s.image)) names.push(s.image);
  if (!names.length) return;
  pictures = invoke('server_images', { names }).then((r) => {
    if (!r || typeof r !== 'object') return;
    for (const k of Object.keys(r)) if (typeof r[k] === 'string') S.imgs[k] = r[k];
    swapPictures();
  }, () => {});
}

// A card whose own picture arrived gets it faded in over the one it shows.
function swapPictures() {
  if (!ui) return;
  for (const img of ui.content.querySelectorAll('.card img.pic')) {
    const addr = S.imgs[img.dataset.img];
    if (!addr || img.getAttribute('src') === addr || img.dataset.swap) continue;
    img.dataset.swap = '1';
    const over = document.createElement('img');
    over.className = 'pic over';
    over.alt = '';
    over.draggable = false;
    over.onload = () => {
      over.classList.add('in');
      setTimeout(() => {
        img.src = addr;
        over.remove();
        delete img.dataset.swap;
      }, 450);
    };
    over.onerror = () => { over.remove(); delete img.dataset.swap; };
    over.src = addr;
    img.parentNode.appendChild(over);
  }
}

/* ---------- cards ---------- */

// A server picture that cannot be shown gives way to the built-in one the card has without it.
document.addEventListener('error', (e) => {
  const img = e.target;
  if (!(img instanceof HTMLImageElement) || !img.classList.contains('pic') || !img.dataset.fb) return;
  if (img.getAttribute('src') !== img.dataset.fb) img.src = img.dataset.fb;
}, true);

const known = (s) => typeof s.online === 'number' && s.online >= 0;
const countExact = new Intl.NumberFormat('ru-RU', { maximumFractionDigits: 0 });
const countShort = new Intl.NumberFormat('ru-RU', { notation: 'compact', maximumFractionDigits: 1 });
// The count as its pill shows it: whole up to 9999, then shortened ("12,3 тыс.", "4 млн"), never
// longer than the pill has room for beside the status dot.
function countText(n) {
  if (n < 10000) return String(Math.floor(n));
  if (n >= 1e15) return '999+ трлн';
  return countShort.format(n);
}
// The total has the room for every digit up to the billions.
const totalText = (n) => (typeof n !== 'number' || !(n >= 0) ? '0' : n < 1e9 ? countExact.format(n) : countText(n));
const countTitle = (s) => (known(s) ? countExact.format(s.online) : '');
const statusOf = (s) => (typeof s.online === 'number' && s.online < 0 ? 'off' : 'on');
const statusText = (s) => (statusOf(s) === 'off' ? 'Недоступен' : 'Онлайн');
const serverName = (key) => { const s = S.servers.find((x) => x.key === key); return (s && s.name) || key; };

function popularKey() {
  let best = null;
  for (const s of S.servers) if (typeof s.online === 'number' && s.online > 0 && (!best || s.online > best.online)) best = s;
  return best ? best.key : null;
}

function launchOf(key) { return S.launch && S.launch.srv === key ? S.launch : null; }

function cardClass(s, pop) {
  const L = launchOf(s.key);
  const st = L ? (L.st === 'run' || L.st === 'start' ? L.st : 'dl') : '';
  // A count of four characters or more leaves the status pill only its dot.
  const wide = known(s) && countText(s.online).length > 3;
  return 'card pix ' + statusOf(s) + (s.key === pop ? ' pop' : '') + (wide ? ' wide' : '') + (L ? ' ld ' + st : '');
}

function bottomMode(s) {
  const L = launchOf(s.key);
  return !L ? 'play' : L.st === 'run' ? 'run' : L.st === 'start' ? 'start' : 'dl';
}

function bottomLabel(mode) {
  if (mode === 'play') return h`Играть ${I.arrow()}`;
  if (mode === 'run') return h`${I.tick()} Запущено`;
  return h`<span class="spin"></span> ${mode === 'start' ? 'Запуск…' : 'Загрузка…'}`;
}

function bottomHtml(mode) {
  return mode === 'play' ? h`<button class="play" data-play>${bottomLabel(mode)}</button>`
    : h`<button class="play busy" disabled>${bottomLabel(mode)}</button>`;
}

function picture(s, i) {
  return (typeof s.image === 'string' && S.imgs[s.image]) || SHOTS[i % SHOTS.length];
}

function card(s, i, pop) {
  const mode = bottomMode(s);
  return h`<div class="${cardClass(s, pop)}" data-key="${s.key}" style="--i:${i}">
<div class="shot"><img class="pic" src="${picture(s, i)}" data-img="${s.image}" data-fb="${SHOTS[i % SHOTS.length]}" alt="" draggable="false"></div>
<div class="pill stp" title="${statusText(s)}"><span class="dot"></span><span class="stt">${statusText(s)}</span></div>
<div class="pill cnt" title="${countTitle(s)}"${known(s) ? '' : raw(' hidden')}>${I.person()}<span class="num">${known(s) ? countText(s.online) : ''}</span></div>
${s.key === pop ? badge() : ''}
<div class="txt"><div class="name" title="${s.name}">${s.name}</div><div class="subt">${subtitle(s)}</div></div>
<div class="bot" data-mode="${mode}">${bottomHtml(mode)}</div>
</div>`;
}

const badge = () => h`<div class="badge">${I.star(11)} Популярный</div>`;
const subtitle = (s) => s.serverType || 'Minecraft ' + (s.version === undefined || s.version === null ? '' : s.version);

function skeleton(i) {
  return h`<div class="card pix skel" style="--i:${i}"><div class="shot sk"></div><div class="txt"><div class="sk sk-name"></div><div class="sk sk-sub"></div></div><div class="bot"><div class="sk sk-btn"></div></div></div>`;
}

function linkButton(key, label, body, cls) {
  return LINKS[key] ? h`<button class="${cls}" data-link="${key}" title="${label}" aria-label="${label}">${body}</button>` : '';
}

function mainHtml() {
  const pop = popularKey();
  let list;
  if (S.loading) list = h`<div class="row">${[0, 1, 2, 3, 4].map(skeleton)}</div>`;
  else if (S.servers.length) list = h`<div class="row" id="row">${S.servers.map((s, i) => card(s, i, pop))}</div>`;
  else list = h`<div class="empty"><div>Список серверов пуст</div><button class="btn" data-act="refresh">${I.reset()} Обновить</button></div>`;
  return h`<h1 class="m-title">Выбери свой сервер<br><em>для игры</em></h1>
<p class="m-sub">Наслаждайся игрой на наших серверах</p>
${list}
<footer class="foot">
<div class="soc">${linkButton('ds', 'Discord', I.discord(), 'sb ds')}${linkButton('tg', 'Telegram', I.telegram(), 'sb tg')}${linkButton('vk', 'ВКонтакте', I.vk(), 'sb vk')}${linkButton('yt', 'YouTube', I.youtube(), 'sb yt')}</div>
<div class="tot"><span class="gdot"></span>Общий онлайн: <b>${totalText(S.total)}</b></div>
<div class="links">${linkButton('donate', 'Донат', 'Донат', 'fl acc')}${linkButton('rules', 'Правила', 'Правила', 'fl')}${linkButton('support', 'Поддержка', 'Поддержка', 'fl')}</div>
</footer>
<div class="dock pix">
<div class="ring"><svg viewBox="0 0 40 40"><circle class="r-track" cx="20" cy="20" r="16"/><circle class="r-arc" cx="20" cy="20" r="16" stroke-dasharray="${RING_LEN.toFixed(3)}" stroke-dashoffset="${RING_LEN.toFixed(3)}"/></svg><span class="r-tick">${I.tick(16)}</span></div>
<div class="d-mid"><div class="d-head"></div><div class="d-bar"><div class="d-fill"></div></div><div class="d-info"><span class="d-file"></span><span class="d-inf"></span></div></div>
<div class="d-pct">0%</div>
<button class="d-cancel" data-act="cancel">Отменить</button>
</div>`;
}

function mainPage() {
  const pg = ui && ui.content.querySelector('.pg');
  return pg && pg.classList.contains('pg-main') ? pg : null;
}

let rowLeft = 0;   // the card row's scroll position, kept across redraws without reading layout

function renderMain(intro) {
  const pg = S.page === 'main' && mainPage();
  if (!pg) return;
  if (!pg.querySelector('#row')) rowLeft = 0;
  pg.innerHTML = mainHtml().s;
  const row = pg.querySelector('.row');
  if (row && row.id) {
    if (rowLeft) row.scrollLeft = rowLeft;
    wireRow(row);
    if (intro) {
      row.classList.add('intro');
      setTimeout(() => row.classList.remove('intro'), 1400);
    }
  }
  syncDock();
}

function updateCards() {
  const pg = S.page === 'main' && mainPage();
  if (!pg || S.loading) return;
  const row = pg.querySelector('#row');
  const drawn = row ? Array.from(row.children, (c) => c.dataset.key) : [];
  const keys = S.servers.map((s) => s.key);
  if (drawn.length !== keys.length || drawn.some((k, i) => k !== keys[i])) { renderMain(false); return; }
  const pop = popularKey();
  S.servers.forEach((s, i) => {
    const c = row.children[i];
    c.className = cardClass(s, pop);
    c.querySelector('.stt').textContent = c.querySelector('.stp').title = statusText(s);
    const cnt = c.querySelector('.cnt'), num = c.querySelector('.num');
    cnt.hidden = !known(s);
    cnt.title = countTitle(s);
    const text = known(s) ? countText(s.online) : '';
    if (num.textContent !== text) {
      num.textContent = text;
      num.classList.remove('bump');
      void num.offsetWidth;
      num.classList.add('bump');
    }
    const b = c.querySelector('.badge');
    if (s.key === pop && !b) c.querySelector('.txt').insertAdjacentHTML('beforebegin', badge().s);
    if (s.key !== pop && b) b.remove();
    swapBottom(c.querySelector('.bot'), bottomMode(s));
  });
  syncDock();
  const tot = pg.querySelector('.tot b');
  if (tot) tot.textContent = totalText(S.total);
}

function swapBottom(bot, mode) {
  if (bot.dataset.mode === mode) return;
  const wasPlay = bot.dataset.mode === 'play';
  bot.dataset.mode = mode;
  if (wasPlay === (mode === 'play')) {
    // The busy button stays: only its label changes.
    const btn = bot.querySelector('button');
    if (btn) btn.innerHTML = bottomLabel(mode).s;
    return;
  }
  bot.classList.add('swap');
  setTimeout(() => {
    bot.innerHTML = bottomHtml(bot.dataset.mode).s;
    bot.classList.remove('swap');
  }, 160);
}

// The wheel scrolls the row sideways, eased: every frame covers 0.18 of what is left.
function wireRow(row) {
  // The positions are read from the row when the wheel first turns it (reading them here would
  // lay out the whole window while the cards are being put in).
  let target = 0, pos = 0, anim = 0;
  const more = () => {
    rowLeft = row.scrollLeft;
    row.classList.toggle('more', row.scrollWidth - row.clientWidth - row.scrollLeft > 2);
  };
  const step = () => {
    const rest = target - pos;
    if (Math.abs(rest) <= 0.5) { pos = target; row.scrollLeft = target; anim = 0; return; }
    pos += rest * 0.18;
    row.scrollLeft = pos;
    anim = requestAnimationFrame(step);
  };
  row.addEventListener('wheel', (e) => {
    const max = row.scrollWidth - row.clientWidth;
    if (max <= 0) return;
    e.preventDefault();
    if (!anim) target = pos = row.scrollLeft;
    const d = Math.abs(e.deltaX) > Math.abs(e.deltaY) ? e.deltaX : e.deltaY;
    target = Math.max(0, Math.min(max, target + d));
    if (!anim) anim = requestAnimationFrame(step);
  }, { passive: false });
  row.addEventListener('scroll', more);
  requestAnimationFrame(more);
}

/* ---------- progress dock and play ---------- */

function syncDock() {
  const pg = mainPage();
  if (!pg) return;
  const dock = pg.querySelector('.dock');
  const L = S.launch;
  pg.classList.toggle('loading', !!L);
  dock.classList.toggle('on', !!L);
  if (!L) return;
  let p = Number(L.p);
  if (!isFinite(p)) p = 0;
  p = Math.max(0, Math.min(100, p));
  const run = L.st === 'run';
  const fill = run ? 100 : p;
  dock.querySelector('.d-head').textContent = L.txt || '';
  dock.querySelector('.d-inf').textContent = L.inf || '';
  const file = dock.querySelector('.d-file');
  const f = L.st === 'dl' && typeof L.file === 'string' && L.file ? L.file.slice(L.file.indexOf('/') + 1) : '';
  file.textContent = f;
  file.title = f;
  file.hidden = !f;
  dock.querySelector('.d-pct').textContent = run ? '100%' : Math.floor(p) + '%';
  dock.querySelector('.d-fill').style.width = fill + '%';
  dock.querySelector('.r-arc').setAttribute('stroke-dashoffset', (RING_LEN * (1 - fill / 100)).toFixed(3));
  dock.querySelector('.ring').classList.toggle('ind', !run && p < 1);
  dock.classList.toggle('run', run);
  dock.querySelector('.d-cancel').hidden = run || L.st === 'start';
}

async function play(key) {
  if (!S.user) { go('login'); return; }
  if (S.launch && S.launch.st !== 'run') { toast('Дождись окончания текущей загрузки', 'warn'); return; }
  const L = { srv: key, p: 0, st: 'dl', txt: 'Проверка файлов игры…', inf: '' };
  S.launch = L;
  updateCards();
  try {
    await invoke('play', { server: key });
  } catch (e) {
    // A late failure of a play the user already dropped must not clear a newer one.
    if (S.launch === L) { S.launch = null; updateCards(); }
    const t = errMsg(e);
    if (t.includes('NEED_LOGIN')) {
      S.loginNick = S.user || '';
      go('login');
      showLoginMsg({ srv: 'Сессия устарела — войди заново' });
    } else if (!t.includes('CANCELLED')) {
      toast(h`${serverName(key)}: ${t}`, 'err');
    }
  }
}

function cancelPlay() {
  invoke('cancel_play').catch(() => {});
  S.launch = null;
  updateCards();
  toast('Загрузка отменена', 'warn');
}

function onLaunch(d) {
  const L = S.launch;
  if (!L || !d || typeof d !== 'object' || L.srv !== d.srv) return;
  for (const k of ['srv', 'p', 'st', 'txt', 'inf', 'file']) if (Object.prototype.hasOwnProperty.call(d, k)) L[k] = d[k];
  if (L.st === 'run' && !ranPlays.has(L)) {
    ranPlays.add(L);
    toast(h`${serverName(L.srv)} запущена`, 'ok');
    if (S.cfg && S.cfg.redownload) S.cfg.redownload = false;
    setTimeout(() => {
      if (S.launch === L && L.st === 'run') { S.launch = null; updateCards(); }
    }, 4000);
  }
  updateCards();
}

function onGameExit(d) {
  const code = d && d.code;
  if (typeof code === 'number' && code !== 0)
    toast(h`Игра завершилась с ошибкой (код ${code}). Логи: Настройки → Собрать архив`, 'err');
}

/* ---------- shell and navigation ---------- */

function mountShell() {
  win.innerHTML = h`<header class="hdr" data-kv-drag-region></header>
<nav class="side"><div class="ind"></div>
<button class="si" data-go="main" data-tip="Серверы" aria-label="Серверы">${I.grid()}</button>
<button class="si" data-go="settings" data-tip="Настройки" aria-label="Настройки">${I.gear()}</button>
</nav>
<main class="content"></main>
<div id="layer"></div>`.s;
  ui = {
    hdr: win.querySelector('.hdr'), side: win.querySelector('.side'),
    content: win.querySelector('.content'), layer: win.querySelector('#layer'),
  };
  S.page = null;
  renderHeader();
  const first = S.scr === 'settings' ? 'settings' : 'main';
  if (first === 'settings' && !S.draft) S.draft = copy(S.cfg);
  showPage(first);
  markSide(first, true);
  if (S.scr === 'login') openDialog();
}

function go(scr) {
  closeMenu();
  if (scr === 'settings' && S.page !== 'settings') S.draft = copy(S.cfg);
  if (scr === 'login' && !modal) { S.err = {}; S.busy = false; }
  S.scr = scr;
  if (!ui) { mountShell(); return; }
  if (scr === 'login') { openDialog(); return; }
  closeDialog();
  showPage(scr);
  markSide(scr, false);
}

function markSide(name, instant) {
  if (!ui) return;
  let btn = null;
  for (const b of ui.side.querySelectorAll('.si')) {
    b.classList.toggle('cur', b.dataset.go === name);
    if (b.dataset.go === name) btn = b;
  }
  if (!btn) return;
  const ind = ui.side.querySelector('.ind');
  if (instant) ind.classList.add('still');
  // Placed in the next frame, where the layout is done anyway, so mounting forces none.
  requestAnimationFrame(() => {
    ind.style.transform = 'translateY(' + (btn.offsetTop + 10) + 'px)';
    if (instant) nextFrame().then(() => ind.classList.remove('still'));
  });
}

async function showPage(name) {
  if (!ui || S.page === name) return;
  const seq = ++pageSeq;
  const content = ui.content;
  const old = content.querySelector('.pg');
  S.page = name;
  if (name !== 'settings') S.draft = null;
  if (old) {
    old.classList.add('leave');
    await wait(170);
    if (seq !== pageSeq || !ui || ui.content !== content) return;
  }
  const pg = document.createElement('div');
  pg.className = 'pg enter ' + (name === 'settings' ? 'pg-set' : 'pg-main');
  content.replaceChildren(pg);
  // A freshly mounted content area is at its top already; setting the position anyway would make
  // the engine lay out the whole window at once, in the middle of the boot.
  if (old) content.scrollTop = 0;
  if (name === 'settings') {
    pg.innerHTML = settingsHtml().s;
    wireSettings(pg);
    settingsState();
    enterSettings();
  } else {
    renderMain(false);
  }
  nextFrame().then(() => pg.classList.remove('enter'));
}

const copy = (o) => (o ? JSON.parse(JSON.stringify(o)) : o);

/* ---------- settings page ---------- */

function ramMax() {
  const T = S.sys && S.sys.totalRamMb;
  return T ? Math.max(2048, Math.floor(T / 512) * 512) : 8192;
}

function ramHint(v) {
  const T = (S.sys && S.sys.totalRamMb) || 0;
  if (T && v > T - 2048) return h`В системе <b>${gb(T)} ГБ</b>. Оставь Windows хотя бы 2 ГБ.`;
  if (v < RAM_RECOMMENDED) return h`Рекомендуем <b>${gb(RAM_RECOMMENDED)} ГБ</b>: с ${gb(v)} ГБ возможны подтормаживания.`;
  return h`Рекомендуем <b>${gb(RAM_RECOMMENDED)} ГБ</b>${T ? h`, в системе всего <b>${gb(T)} ГБ</b>` : ''}.`;
}

function toggleRow(key, label, desc) {
  return h`<label class="sw-row"><span class="sw-txt"><span class="sw-l">${label}</span><span class="sw-d">${desc}</span></span><input type="checkbox" class="sw-in" data-k="${key}"><span class="sw"><span class="knob"></span></span></label>`;
}

function settingsHtml() {
  const max = ramMax();
  const chips = RAM_CHIPS.filter((g) => g * 1024 <= max);
  return h`<div class="s-top"><div><h1 class="s-title">Настройки</h1><p class="s-sub">Параметры игры и лаунчера</p></div>
<button class="s-reset" data-act="reset">${I.reset()} Сбросить по умолчанию</button></div>
<div class="s-grid">
<section class="box pix b-game"><div class="b-title">Игра</div>
<div class="ram-head"><div><div class="lbl">Оперативная память</div><div class="ram-v"><span class="ram-gb"></span> ГБ <span class="ram-mb"></span></div></div>
<div class="chips">${chips.map((g) => h`<button class="chip" data-gb="${g}">${g} ГБ</button>`)}</div></div>
<div class="slider"><div class="track"><div class="tfill"></div></div><input type="range" class="ram" min="${RAM_MIN}" max="${max}" step="${RAM_STEP}" aria-label="Оперативная память"></div>
<div class="hint"></div>
${toggleRow('fullscreen', 'Полноэкранный режим', 'Игра откроется на весь экран')}
${toggleRow('debug', 'Режим отладки', 'Окно консоли с логом запуска')}
</section>
<div class="s-stack">
<section class="box pix b-files"><div class="b-title">Файлы</div>
<div class="dir-row"><div class="dir"></div>
<button class="ib" data-act="pick" title="Изменить папку" aria-label="Изменить папку">${I.folder()}</button>
<button class="ib" data-act="open" title="Открыть в проводнике" aria-label="Открыть в проводнике">${I.external()}</button>
<button class="ib" data-act="defdir" title="Папка по умолчанию" aria-label="Папка по умолчанию">${I.reset()}</button></div>
${toggleRow('redownload', 'Перекачать файлы игры', 'При следующем запуске клиент скачается заново')}
</section>
<section class="box pix b-srv"><div class="b-title">Сервер лаунчера <span class="b-st"></span></div>
<select class="srvsel field" aria-label="Сервер лаунчера"></select>
</section>
<section class="box pix b-sup"><div class="b-title">Поддержка</div>
<div class="sup-row"><span class="sup-t">Логи и краш-репорты одним архивом на рабочий стол</span><button class="btn" data-act="logs">${I.download()} Собрать архив</button></div>
</section>
</div>
</div>
<div class="s-bar"><span class="adot"></span><span class="s-bar-t">Есть несохранённые изменения</span><button class="btn" data-act="revert">Отменить</button><button class="btn prim" data-act="save">Сохранить</button></div>`;
}

function settingsRoot() {
  const pg = ui && ui.content.querySelector('.pg');
  return pg && pg.classList.contains('pg-set') ? pg : null;
}

const dirty = () => !!S.draft && JSON.stringify(S.draft) !== JSON.stringify(S.cfg);

// Refreshes every field from the draft in place.
function settingsState() {
  const pg = settingsRoot();
  const d = S.draft;
  if (!pg || !d) return;
  const max = ramMax(), ram = Number(d.ram) || 0;
  pg.querySelector('.ram-gb').textContent = gb(ram);
  pg.querySelector('.ram-mb').textContent = ram + ' МБ';
  for (const c of pg.querySelectorAll('.chip')) c.classList.toggle('on', Number(c.dataset.gb) * 1024 === ram);
  const range = pg.querySelector('.ram');
  if (Number(range.value) !== ram) range.value = String(ram);
  const f = Math.max(0, Math.min(1, (ram - RAM_MIN) / (max - RAM_MIN)));
  pg.querySelector('.slider').style.setProperty('--f', (f * 100).toFixed(2) + '%');
  pg.querySelector('.hint').innerHTML = ramHint(ram).s;
  for (const box of pg.querySelectorAll('.sw-in')) box.checked = !!d[box.dataset.k];
  const dir = pg.querySelector('.dir');
  const shown = d.dir || (S.sys && S.sys.defaultDir) || '';
  dir.textContent = shown;
  dir.title = shown;
  selectorState();
  const isDirty = dirty();
  pg.querySelector('.s-bar').classList.toggle('on', isDirty);
  pg.querySelector('[data-act="save"]').disabled = !isDirty;
}

const pingOf = (addr) => (S.pings ? (addr in S.pings ? S.pings[addr] : null) : undefined);
const speedOf = (addr) => {
  const v = S.speeds ? S.speeds[addr] : undefined;
  return typeof v === 'number' && isFinite(v) ? v : null;
};
const speedText = (bps) => oneDecimal.format(bps / 1048576) + ' МБ/с';

function presetLabel(p) {
  const ms = pingOf(p.addr), bps = speedOf(p.addr);
  const pingText = ms === undefined ? '…' : typeof ms === 'number' ? ms + ' мс' : 'недоступен';
  return p.name + ' · ' + pingText + (bps !== null ? ' · ' + speedText(bps) : '');
}

function autoLabel(presets) {
  const pinged = presets.filter((p) => typeof pingOf(p.addr) === 'number');
  if (S.pings && !pinged.length) return 'Автоматически (нет доступных)';
  let fast = null;
  for (const p of presets) if (speedOf(p.addr) !== null && (!fast || speedOf(p.addr) > speedOf(fast.addr))) fast = p;
  if (fast) return 'Автоматически (быстрее всего: ' + fast.name + ', ' + speedText(speedOf(fast.addr)) + ')';
  let near = null;
  for (const p of pinged) if (!near || pingOf(p.addr) < pingOf(near.addr)) near = p;
  if (near) return 'Автоматически (сейчас: ' + near.name + ', ' + pingOf(near.addr) + ' мс)';
  return 'Автоматически (самый быстрый)';
}

function selectorState() {
  const pg = settingsRoot();
  if (!pg) return;
  const sel = pg.querySelector('.srvsel');
  const presets = (S.srv && Array.isArray(S.srv.presets)) ? S.srv.presets : [];
  const opts = [['auto', autoLabel(presets)]].concat(presets.map((p) => [p.addr, presetLabel(p)]));
  if (sel.options.length !== opts.length) {
    sel.replaceChildren(...opts.map(([v, t]) => { const o = document.createElement('option'); o.value = v; o.textContent = t; return o; }));
  } else {
    opts.forEach(([v, t], i) => {
      const o = sel.options[i];
      if (o.value !== v) o.value = v;
      if (o.textContent !== t) o.textContent = t;
    });
  }
  const want = S.draft && S.draft.server;
  const value = want === 'auto' || presets.some((p) => p.addr === want) ? want : 'auto';
  const index = opts.findIndex(([v]) => v === value);
  if (sel.selectedIndex !== index) sel.selectedIndex = index;
  const active = presets.find((p) => S.srv && p.addr === S.srv.active);
  pg.querySelector('.b-st').textContent = S.speeding ? 'замер скорости…' : 'подключено: ' + (active ? active.name : 'другой сервер');
}

function table(list, key) {
  const t = Object.create(null);
  if (Array.isArray(list)) for (const it of list) if (it && typeof it.addr === 'string') t[it.addr] = it[key] === undefined ? null : it[key];
  return t;
}

async function enterSettings() {
  S.pings = null;
  selectorState();
  try {
    S.pings = table(await invoke('ping_servers', { extra: null }), 'ms');
  } catch (e) {
    S.pings = Object.create(null);
  }
  selectorState();
  if (S.speeding) return;
  S.speeding = true;
  selectorState();
  try {
    S.speeds = table(await invoke('speed_servers'), 'bps');
  } catch (e) { /* the old speeds stay */ }
  S.speeding = false;
  selectorState();
}

function setDraft(key, value) {
  if (!S.draft) return;
  S.draft[key] = value;
  settingsState();
}

let saving = false;
async function saveSettings() {
  if (!dirty() || saving) return;
  const d = S.draft;
  const before = S.srv && S.srv.active;
  saving = true;
  try {
    const r = await invoke('save_settings', {
      settings: { ram: d.ram, dir: d.dir, fullscreen: d.fullscreen, debug: d.debug, redownload: d.redownload },
      server: d.server,
    });
    S.srv = r.srv;
    S.cfg = Object.assign({}, r.settings, { server: r.srv.server });
    S.draft = copy(S.cfg);
    toast('Настройки сохранены', 'ok');
    settingsState();
    if (r.srv.active !== before) {
      try {
        await loadServers();
        renderMain(false);
      } catch (e) {
        toast(errText(e), 'err');
      }
    }
  } catch (e) {
    toast(errText(e), 'err');
  } finally {
    saving = false;
  }
}

function wireSettings(pg) {
  pg.addEventListener('click', (e) => {
    const chip = e.target.closest('.chip');
    if (chip) { setDraft('ram', Number(chip.dataset.gb) * 1024); return; }
    const b = e.target.closest('[data-act]');
    if (!b || !S.draft) return;
    switch (b.dataset.act) {
      case 'reset':
        S.draft = Object.assign({}, S.sys && S.sys.defaults, { server: 'auto' });
        settingsState();
        break;
      case 'revert': S.draft = copy(S.cfg); settingsState(); break;
      case 'save': saveSettings(); break;
      case 'defdir': setDraft('dir', ''); break;
      case 'pick':
        invoke('pick_dir').then((path) => { if (typeof path === 'string' && path) setDraft('dir', path); },
          (err) => toast(errText(err), 'err'));
        break;
      case 'open':
        invoke('open_dir', { dir: (S.draft && S.draft.dir) || '' }).catch((err) => toast(errText(err), 'err'));
        break;
      case 'logs':
        invoke('collect_logs').then((path) => toast(h`Архив сохранён: ${path}`, 'ok'), (err) => toast(errText(err), 'err'));
        break;
    }
  });
  pg.querySelector('.ram').addEventListener('input', (e) => setDraft('ram', Number(e.target.value)));
  pg.addEventListener('change', (e) => {
    if (e.target.classList.contains('sw-in')) setDraft(e.target.dataset.k, e.target.checked);
    if (e.target.classList.contains('srvsel')) setDraft('server', e.target.value);
  });
}

/* ---------- header, profile menu and player heads ---------- */

function head(name, cls) {
  return h`<canvas class="head ${cls || ''}" width="8" height="8" data-head="${name}"></canvas>`;
}

function headerHtml() {
  const others = S.accounts.filter((n) => n !== S.user);
  const prof = S.user
    ? h`<div class="prof${S.menu ? ' open' : ''}"><button class="pbtn" data-act="menu"><span class="pname">${S.user}</span><span class="chev">${I.chevron()}</span>${head(S.user)}</button>
<div class="pmenu">
<div class="pm-head">${head(S.user, 'big')}<div class="pm-name">${S.user}</div></div>
${others.length ? h`<div class="pm-lbl">Сменить аккаунт</div>${others.map((n) => h`<button class="pm-it" data-acc="${n}">${head(n, 'small')}<span>${n}</span></button>`)}` : ''}
<button class="pm-it" data-act="add">${I.plus()}<span>Добавить аккаунт</span></button>
<div class="pm-sep"></div>
${LINKS.cab ? h`<button class="pm-it" data-link="cab">${I.card()}<span>Личный кабинет</span></button>` : ''}
<button class="pm-it bye" data-act="logout">${I.signOut()}<span>Выйти из аккаунта</span></button>
</div></div>`
    : h`<button class="hlogin" data-act="login">${I.user()} Войти</button>`;
  return h`<div class="wm" data-kv-drag-region>${wordmark()}</div><div class="hsp" data-kv-drag-region></div>${prof}
<div class="wbtns"><button class="wb" data-act="min" title="Свернуть" aria-label="Свернуть">${I.minimise()}</button><button class="wb x" data-act="close" title="Закрыть" aria-label="Закрыть">${I.close()}</button></div>`;
}

function renderHeader() {
  if (!ui) return;
  ui.hdr.innerHTML = headerHtml().s;
  for (const c of ui.hdr.querySelectorAll('canvas[data-head]')) paintHead(c, c.dataset.head);
}

function swapHeader() {
  if (!ui) return;
  const hdr = ui.hdr;
  hdr.classList.add('swap');
  setTimeout(() => {
    if (!ui || ui.hdr !== hdr) return;
    renderHeader();
    nextFrame().then(() => hdr.classList.remove('swap'));
  }, 160);
}

function closeMenu() {
  if (!S.menu) return;
  S.menu = false;
  const p = ui && ui.hdr.querySelector('.prof');
  if (p) p.classList.remove('open');
}

function toggleMenu() {
  S.menu = !S.menu;
  const p = ui && ui.hdr.querySelector('.prof');
  if (p) p.classList.toggle('open', S.menu);
}

async function switchAccount(name) {
  closeMenu();
  try {
    await invoke('switch_account', { name });
  } catch (e) {
    return;
  }
  S.user = name;
  setTimeout(swapHeader, 120);
  toast(h`Вы вошли как ${name}`, 'ok');
}

async function logout() {
  const old = S.user;
  let r;
  try {
    r = await invoke('logout', { name: old });
  } catch (e) {
    toast(errText(e), 'err');
    return;
  }
  S.accounts = Array.isArray(r && r.accounts) ? r.accounts : [];
  S.user = r && r.current !== undefined ? r.current : null;
  closeMenu();
  setTimeout(swapHeader, 120);
  toast(h`Вы вышли из ${old}${S.user ? h` · активен ${S.user}` : ''}`, 'ok');
  if (!S.user) go('login');
}

const HEAD_ROWS = ['HHHHHHHH', 'HHHHHHHH', 'HKKKKKKH', 'KKKKKKKK', 'KWEKKEWK', 'KKKMMKKK', 'KKMKKMKK', 'KKMMMMKK'];

function headColours(name) {
  let h32 = 7;
  for (const ch of String(name)) h32 = (Math.imul(h32, 31) + ch.charCodeAt(0)) >>> 0;
  return {
    H: ['#5b3a22', '#2b2b2b', '#c9a24a', '#7a2f1a'][h32 % 4],
    K: ['#e3a67b', '#c58a5e', '#f0c6a0'][h32 % 3],
    W: '#ffffff',
    E: ['#4a62d8', '#3a8a4a', '#7a4ad8'][(h32 >>> 3) % 3],
    M: '#9a5a44',
  };
}

const skins = new Map();   // name -> promise of the skin picture, or null: one load per name per page

function skinOf(name) {
  if (!skins.has(name)) {
    skins.set(name, new Promise((res) => {
      const img = new Image();
      img.onload = () => res(img.naturalWidth >= 64 ? img : null);
      img.onerror = () => res(null);
      img.src = headAddress(name);
    }));
  }
  return skins.get(name);
}

function paintHead(c, name) {
  const x = c.getContext('2d');
  if (!x) return;
  x.imageSmoothingEnabled = false;
  const col = headColours(name || '');
  HEAD_ROWS.forEach((row, y) => {
    for (let i = 0; i < 8; i++) { x.fillStyle = col[row[i]]; x.fillRect(i, y, 1, 1); }
  });
  if (!name) return;
  skinOf(name).then((img) => {
    if (!img || !c.isConnected) return;
    x.imageSmoothingEnabled = false;
    x.clearRect(0, 0, 8, 8);
    x.drawImage(img, 8, 8, 8, 8, 0, 0, 8, 8);
    if (img.naturalHeight >= 64) x.drawImage(img, 40, 8, 8, 8, 0, 0, 8, 8);
  });
}

/* ---------- sign-in dialog ---------- */

function dialogHtml(t) {
  const adding = S.adding;
  return h`<form class="dlg pix" novalidate autocomplete="off">
<button type="button" class="dx" data-act="dclose" title="Закрыть" aria-label="Закрыть">${I.close()}</button>
<h2 class="d-title">${adding ? 'Добавить аккаунт' : 'Вход в аккаунт'}</h2>
<p class="d-line">${adding ? 'Аккаунт появится в меню профиля, переключаться можно в один клик' : 'Единый аккаунт Kestrova для сайта и лаунчера'}</p>
<div class="fld f-nick">${I.user()}<input class="in-nick" name="kv-n-${t}" placeholder="Никнейм" value="${S.loginNick}" autocomplete="off" autocapitalize="off" autocorrect="off" spellcheck="false"></div>
<div class="fld f-pass"><input class="in-pass" type="password" name="kv-p-${t}" placeholder="Пароль" autocomplete="new-password"><button type="button" class="eye" data-act="eye" title="Показать пароль" aria-label="Показать пароль">${I.eye()}</button></div>
<div class="msg"><div class="msg-in"><img src="assets/img_n_err.png" alt=""><span class="msg-t"></span></div></div>
<div class="d-row"><label class="chk"><input type="checkbox" class="in-rem" checked><span class="cbox">${I.tick(12, 3)}</span>Запомнить меня</label>${LINKS.forgot ? h`<a class="lnk" href="#" data-link="forgot">Забыл пароль</a>` : ''}</div>
<button type="submit" class="d-sub">Войти</button>
${LINKS.reg ? h`<p class="d-reg">Нет аккаунта? <a class="lnk" href="#" data-link="reg">Зарегистрироваться</a></p>` : ''}
</form>`;
}

function openDialog() {
  if (modal || !ui) return;
  const bd = document.createElement('div');
  bd.className = 'bd';
  bd.innerHTML = dialogHtml(Date.now()).s;
  ui.layer.appendChild(bd);
  modal = bd;
  const form = bd.querySelector('form');
  const nick = bd.querySelector('.in-nick'), pass = bd.querySelector('.in-pass');
  bd.addEventListener('mousedown', (e) => { bd.pressed = e.target === bd; });
  bd.addEventListener('click', (e) => {
    if (e.target === bd && bd.pressed) { closeLogin(); return; }
    const b = e.target.closest('[data-act]');
    if (!b) return;
    if (b.dataset.act === 'dclose') closeLogin();
    if (b.dataset.act === 'eye') {
      const show = pass.type === 'password';
      pass.type = show ? 'text' : 'password';
      b.classList.toggle('on', show);
    }
  });
  nick.addEventListener('input', () => { S.loginNick = nick.value; });
  form.addEventListener('submit', (e) => { e.preventDefault(); submitLogin(); });
  syncDialog();
  nextFrame().then(() => bd.classList.add('open'));
  setTimeout(() => { if (modal === bd) (S.loginNick ? pass : nick).focus(); }, 80);
}

function closeDialog() {
  const bd = modal;
  if (!bd) return;
  modal = null;
  bd.classList.remove('open');
  bd.classList.add('closing');
  setTimeout(() => bd.remove(), 260);
}

function closeLogin() {
  if (!modal || S.busy) return;
  S.adding = false;
  closeDialog();
  S.scr = S.page || 'main';
}

function showLoginMsg(err) {
  S.err = err;
  syncDialog();
  const dlg = modal && modal.querySelector('.dlg');
  if (dlg && (err.nick || err.pass || err.srv)) {
    dlg.classList.remove('shake');
    void dlg.offsetWidth;
    dlg.classList.add('shake');
  }
}

function syncDialog() {
  if (!modal) return;
  const text = S.err.nick || S.err.pass || S.err.srv || '';
  modal.querySelector('.msg-t').textContent = text;
  modal.querySelector('.msg').classList.toggle('on', !!text);
  modal.querySelector('.f-nick').classList.toggle('bad', !!S.err.nick);
  modal.querySelector('.f-pass').classList.toggle('bad', !!S.err.pass);
  const sub = modal.querySelector('.d-sub');
  sub.disabled = S.busy;
  sub.innerHTML = S.busy ? '<span class="spin"></span> Вход…' : 'Войти';
}

async function submitLogin() {
  if (!modal || S.busy) return;
  const name = modal.querySelector('.in-nick').value.trim();
  const password = modal.querySelector('.in-pass').value;
  const remember = modal.querySelector('.in-rem').checked;
  if (!name) { showLoginMsg({ nick: 'Введи никнейм' }); return; }
  if (!password) { showLoginMsg({ pass: 'Введи пароль' }); return; }
  S.busy = true;
  S.loginNick = name;
  S.err = {};
  syncDialog();
  let r;
  try {
    r = await invoke('login', { login: name, password, remember });
  } catch (e) {
    S.busy = false;
    showLoginMsg({ srv: errMsg(e) });
    return;
  }
  S.accounts = Array.isArray(r && r.accounts) ? r.accounts : [];
  S.user = r && typeof r.current === 'string' ? r.current : name;
  S.busy = false;
  toast(S.adding ? h`Аккаунт добавлен, вы вошли как ${S.user}` : h`Добро пожаловать, ${S.user}!`, 'ok');
  S.adding = false;
  S.loginNick = '';
  go('main');
  setTimeout(swapHeader, 120);
}

/* ---------- page-wide handling ---------- */

win.addEventListener('click', (e) => {
  const t = e.target;
  if (S.menu && !t.closest('.prof')) closeMenu();
  const l = t.closest('[data-link]');
  if (l) { e.preventDefault(); closeMenu(); link(l.dataset.link); return; }
  if (!ui) return;
  const nav = t.closest('[data-go]');
  if (nav) { go(nav.dataset.go); return; }
  const p = t.closest('[data-play]');
  if (p) { play(p.closest('.card').dataset.key); return; }
  const acc = t.closest('[data-acc]');
  if (acc) { switchAccount(acc.dataset.acc); return; }
  const b = t.closest('[data-act]');
  if (!b || !ui.content.contains(b) && !ui.hdr.contains(b)) return;
  switch (b.dataset.act) {
    case 'menu': toggleMenu(); break;
    case 'login': go('login'); break;
    case 'add': closeMenu(); S.adding = true; S.loginNick = ''; go('login'); break;
    case 'logout': logout(); break;
    case 'min': invoke('window_minimize').catch((err) => toast(errText(err), 'err')); break;
    case 'close': closeWindow(); break;
    case 'cancel': cancelPlay(); break;
    case 'refresh':
      loadServers().then(() => renderMain(true), (err) => toast(errText(err), 'err'));
      break;
  }
});

document.addEventListener('keydown', (e) => {
  if (e.key !== 'Escape') return;
  if (S.menu) { closeMenu(); return; }
  if (modal) { if (S.user) closeLogin(); return; }
  if (S.page === 'settings' && S.user && ui) { go('main'); S.draft = null; }
});

document.addEventListener('contextmenu', (e) => {
  if (!(e.target.closest && e.target.closest('input, textarea'))) e.preventDefault();
});

window.kestrova.listen('launch', onLaunch);
window.kestrova.listen('game-exit', onGameExit);

// The online counts follow every 30 s; servers that come or go wait for the next full load.
setInterval(() => {
  if (!ui || S.scr === 'splash') return;
  invoke('get_servers').then((r) => {
    const fresh = new Map();
    for (const s of (r && Array.isArray(r.servers) ? r.servers : [])) fresh.set(s.key, s);
    for (const s of S.servers) if (fresh.has(s.key)) s.online = fresh.get(s.key).online;
    S.total = (r && r.totalOnline) || 0;
    updateCards();
  }, () => {});
}, 30000);

boot();
