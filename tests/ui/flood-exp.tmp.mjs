import { startServer, launchBrowser, openPage, ok } from '/work/wt/ui/tests/ui/harness.mjs';
const env = { server: await startServer(), browser: await launchBrowser() };
async function run(label, patch, seconds = 6) {
  const p = await openPage(env.browser, env.server, 'console.html', { console_backlog: ok([]) }, { viewport: { width: 920, height: 560 } });
  await p.page.waitForFunction(() => window.__kv.listening('log') > 0);
  if (patch) await p.page.evaluate(patch);
  const r = await p.page.evaluate((seconds) => new Promise((res) => {
    const rate = 10000, levels = ['out','out','out','info','info','warn','err'];
    const frames = []; let sent = 0; const t0 = performance.now(); let long = 0, longN = 0;
    new PerformanceObserver((l) => { for (const e of l.getEntries()) { long += e.duration; longN++; } }).observe({ entryTypes: ['longtask'] });
    const frame = (t) => { frames.push(t); if (t - t0 < seconds * 1000) requestAnimationFrame(frame); else done(); };
    requestAnimationFrame(frame);
    let busy = 0;
    const origFlush = window.flush;
    const timer = setInterval(() => {
      const due = Math.floor((performance.now() - t0) / 1000 * rate);
      for (; sent < due; sent++) window.__kv.emit('log', { t: `[${(sent / rate).toFixed(3)}] [Render thread/INFO]: chunk ${sent} of the world at ${sent % 977},${sent % 64} loaded in ${(sent % 89) / 10} ms`, lvl: levels[sent % 7] });
    }, 10);
    function done() { clearInterval(timer); const g = []; for (let i = 1; i < frames.length; i++) if (frames[i] - t0 > 1000) g.push(frames[i] - frames[i-1]); g.sort((a,b)=>a-b);
      res({ frames: g.length, med: g[g.length>>1], p95: g[Math.floor(g.length*0.95)], max: g[g.length-1], long: Math.round(long), longN }); }
  }), seconds);
  console.log(label.padEnd(20), JSON.stringify(r));
  await p.close();
}
const twoNodes = () => {
  const st = document.createElement('style');
  st.textContent = '.r::before { content: attr(data-n); flex: none; width: 44px; padding-right: 10px; text-align: right; color: #4b4565; } .r { white-space: pre-wrap; overflow-wrap: anywhere; color: #c9c4dc; } .r.warn { color: #fbbf24 } .r.err { color: #f87171 } .r.info { color: #b9b3d0 }';
  document.head.appendChild(st);
  window.row = (l) => { const r = document.createElement('div'); r.className = 'r ' + l.lvl; r._i = l.i; r.dataset.n = l.i; r.textContent = l.t || ' '; return r; };
};
for (let k = 0; k < 2; k++) { await run('as is'); await run('two nodes', twoNodes); }
await env.browser.close(); await env.server.close();
