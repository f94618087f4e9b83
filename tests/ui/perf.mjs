// Performance of the pages in headless Chromium, run on demand (not part of the test suite):
//
//   node tests/ui/perf.mjs [launcher [ROUNDS=10] | console]     (both when none is named)
//   node tests/ui/perf.mjs launcher-answers     (prints, as JSON, the launcher's answers below, the fake
//                                                page API with them and the cards' observer as scripts
//                                                of their own: the same measurement in WebKitGTK,
//                                                bench/page_boot_bench.cpp)
//
// 1. The launcher page from navigation to its cards drawn: 20 servers with pictures of their own,
//    quick boot, answers at once; the median and worst of several fresh pages, for the 20 cards in
//    the document and for the first frame that shows them.
// 2. The console under a flood of 10,000 lines per second for 10 s: the frame times (from
//    requestAnimationFrame time stamps) after the first second, the rate the page kept up with,
//    the page's own main-thread work, and the memory (JS heap after a forced collection, rows in the page) over time.
import fs from 'node:fs';
import path from 'node:path';
import { startServer, launchBrowser, openPage, openLauncher, launcherTable, fakeApi, ok, server, UI_DIR } from './harness.mjs';

const RATE = 10000, SECONDS = 10;

async function consoleFlood(env) {
  const p = await openPage(env.browser, env.server, 'console.html', { console_backlog: ok([]) }, { viewport: { width: 920, height: 560 } });
  const cdp = await p.context.newCDPSession(p.page);
  await p.page.waitForFunction(() => window.__kv.listening('log') > 0);
  // A forced collection stops the page, so it is done only before and after the flood.
  const heap = async (collect) => {
    if (collect) await cdp.send('HeapProfiler.collectGarbage');
    const { usedSize } = await cdp.send('Runtime.getHeapUsage');
    const { metrics } = await cdp.send('Performance.getMetrics');
    return { mib: usedSize / 1048576, nodes: metrics.find((m) => m.name === 'Nodes').value };
  };
  await cdp.send('Performance.enable');
  // The page's own work (its main thread's tasks, scripts, style and layout), which a busy machine
  // stretches less than the frame times.
  const work = async () => Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics
    .filter((m) => /^(TaskDuration|ScriptDuration|LayoutDuration|RecalcStyleDuration)$/.test(m.name)).map((m) => [m.name, m.value * 1000]));
  const before = await heap(true);
  const work0 = await work();
  await p.page.evaluate(([rate, seconds]) => {
    const levels = ['out', 'out', 'out', 'info', 'info', 'warn', 'err'];
    window.__frames = [];
    window.__sent = 0;
    const t0 = performance.now();
    window.__t0 = t0;
    const frame = (t) => { window.__frames.push(t); if (t - t0 < seconds * 1000 + 200) requestAnimationFrame(frame); };
    requestAnimationFrame(frame);
    // Sends whatever the rate owes by now, so a busy page gets the lines in bigger bursts.
    const timer = setInterval(() => {
      const now = performance.now() - t0;
      const due = Math.min(rate * seconds, Math.floor((now / 1000) * rate));
      for (; window.__sent < due; window.__sent++) {
        const i = window.__sent;
        window.__kv.emit('log', { t: `[${(i / rate).toFixed(3)}] [Render thread/INFO]: chunk ${i} of the world at ${i % 977},${i % 64},${i % 331} loaded in ${(i % 89) / 10} ms`, lvl: levels[i % 7] });
      }
      if (window.__sent >= rate * seconds) { clearInterval(timer); window.__done = performance.now() - t0; }
    }, 10);
  }, [RATE, SECONDS]);
  const samples = [];
  for (let s = 2; s <= SECONDS && !process.env.NO_SAMPLES; s += 2) {
    await p.page.waitForFunction((ms) => performance.now() - window.__t0 >= ms, s * 1000, { timeout: 30000 });
    samples.push(Object.assign({ at: s }, await heap()));
  }
  await p.page.waitForFunction(() => window.__done !== undefined, null, { timeout: 60000 });
  await p.page.waitForTimeout(300);
  const r = await p.page.evaluate(() => {
    const f = window.__frames, t0 = window.__t0;
    const gaps = [];
    for (let i = 1; i < f.length; i++) if (f[i] - t0 > 1000) gaps.push(f[i] - f[i - 1]);
    gaps.sort((a, b) => a - b);
    return {
      frames: gaps.length, max: gaps[gaps.length - 1], p99: gaps[Math.floor(gaps.length * 0.99)], median: gaps[Math.floor(gaps.length / 2)],
      over50: gaps.filter((g) => g > 50).length, over100: gaps.filter((g) => g > 100).length,
      done: window.__done, count: document.getElementById('c-all').textContent,
    };
  });
  const work1 = await work();
  const end = await heap(true);
  await p.close();
  console.log(`console flood: ${RATE * SECONDS} lines at ${RATE}/s, all sent after ${(r.done / 1000).toFixed(2)} s; "Все" shows ${r.count}`);
  console.log(`  frames after the first second: ${r.frames}, median ${r.median.toFixed(1)} ms, p99 ${r.p99.toFixed(1)} ms, worst ${r.max.toFixed(1)} ms, over 50 ms: ${r.over50}, over 100 ms: ${r.over100}`);
  const spent = (k) => (work1[k] - work0[k]).toFixed(0);
  console.log(`  the page's main thread: tasks ${spent('TaskDuration')} ms, scripts ${spent('ScriptDuration')} ms, layout ${spent('LayoutDuration')} ms, style ${spent('RecalcStyleDuration')} ms`);
  console.log(`  JS heap and DOM nodes: ${before.mib.toFixed(1)} MiB, ${before.nodes} nodes before (collected); during, uncollected: ` +
    samples.map((s) => `${s.mib.toFixed(1)} MiB, ${s.nodes} nodes at ${s.at} s`).join('; ') + `; ${end.mib.toFixed(1)} MiB, ${end.nodes} nodes after (collected)`);
}

// The boot's data: 20 servers with pictures of their own, answered at once.
function launcherBootData() {
  const shots = [0, 1, 2, 3, 4].map((i) => 'data:image/webp;base64,' + fs.readFileSync(path.join(UI_DIR, 'assets', 'shot' + i + '.webp')).toString('base64'));
  const servers = Array.from({ length: 20 }, (_, i) => server('srv' + i, { name: 'Сервер ' + (i + 1), online: 10 + i, image: 'pic' + i }));
  const images = Object.fromEntries(servers.map((s, i) => [s.image, shots[i % 5]]));
  return { servers, over: { server_images: ok(images) } };
}

// Runs before the page's scripts: the page's clock when the 20th card is in the document, when
// the first frame with the cards has been laid out and painted (a task queued from that frame's
// animation callbacks runs once the frame's own work is done), and when every card shows its own
// picture, loaded, with no fallback left over it (checked at each change of the cards and each
// picture's load, so the moment is the page's own and not when a poller happened to look).
const CARDS_OBSERVER = `(function () {
  function ownPictures() {
    var imgs = Array.prototype.filter.call(document.querySelectorAll('#row img.pic'), function (i) {
      return i.src.startsWith('data:') && i.complete;
    });
    return imgs.length === 20 && !document.querySelector('#row img.pic.over');
  }
  function check() {
    if (!window.__picturesAt && window.__cardsAt && ownPictures()) window.__picturesAt = performance.now();
  }
  new MutationObserver(function () {
    if (!window.__cardsAt && document.querySelectorAll('#row .card').length === 20) {
      window.__cardsAt = performance.now();
      requestAnimationFrame(function () { setTimeout(function () { window.__drawnAt = performance.now(); }); });
    }
    check();
  }).observe(document, { childList: true, subtree: true, attributes: true, attributeFilter: ['src', 'class'] });
  document.addEventListener('load', check, true);
})();`;

async function launcherBoot(env, runs) {
  const { servers, over } = launcherBootData();
  const cards = [], drawn = [], pictures = [];
  for (let k = 0; k < runs; k++) {
    const p = await openLauncher(env, servers, over, { noWait: true, init: CARDS_OBSERVER });
    await p.page.waitForFunction(() => window.__drawnAt);
    // Own pictures in place of every fallback, loaded.
    await p.page.waitForFunction(() => window.__picturesAt, null, { timeout: 10000 });
    cards.push(await p.page.evaluate(() => window.__cardsAt));
    drawn.push(await p.page.evaluate(() => window.__drawnAt));
    pictures.push(await p.page.evaluate(() => window.__picturesAt));
    await p.close();
  }
  const med = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];
  console.log(`launcher, navigation to 20 cards drawn (quick boot, ${runs} fresh pages): median ${med(cards).toFixed(0)} ms, worst ${Math.max(...cards).toFixed(0)} ms`);
  console.log(`  to the first frame with them laid out and painted: median ${med(drawn).toFixed(0)} ms, worst ${Math.max(...drawn).toFixed(0)} ms`);
  console.log(`  each page, cards in the document: ${cards.map((c) => c.toFixed(0)).join(' ')} ms`);
  console.log(`  each page, first frame with them: ${drawn.map((c) => c.toFixed(0)).join(' ')} ms`);
  console.log(`  to every card showing its own picture (0.4 s fade and 450 ms swap included): median ${med(pictures).toFixed(0)} ms`);
}

const which = process.argv[2];
if (which === 'launcher-answers') {
  const { servers, over } = launcherBootData();
  const answers = launcherTable(servers, over);
  process.stdout.write(JSON.stringify({ answers, pageApi: `(${fakeApi})(${JSON.stringify(answers)});`, observer: CARDS_OBSERVER }) + '\n');
} else {
  const env = { server: await startServer(), browser: await launchBrowser() };
  try {
    if (!which || which === 'launcher') await launcherBoot(env, Number(process.argv[3]) || 10);
    if (!which || which === 'console') await consoleFlood(env);
  } finally {
    await env.browser.close();
    await env.server.close();
  }
}
