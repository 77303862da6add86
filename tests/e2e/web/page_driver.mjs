// Drives the web page in a headless browser for the end-to-end tests, one command a line on
// standard input, each answered by lines ending in "ok <ns>" (CLOCK_MONOTONIC, taken just
// before the command acted) or "error <message>":
//   open URL | open-without FEATURE[,FEATURE...] URL | reload | viewport W H touch|desk RATIO |
//   font-size PX | press KEY[+KEY...] | type TEXT | send-character C | insert-text TEXT |
//   compose TEXT | paste TEXT | click SELECTOR | tap SELECTOR | screen | html ROW |
//   text SELECTOR | style SELECTOR PROPERTY | evaluate EXPRESSION | accessibility | media NAME VALUE | offline-ready | pid | quit
// (paste's TEXT takes \n for a line end).
// Usage: node page_driver.mjs chromium|firefox EXECUTABLE USER_DATA_DIR. The browser's sound
// goes wherever PULSE_SERVER says; it is never muted. Chromium takes every command; Firefox,
// driven over WebDriver BiDi, all but those that need the Chrome DevTools Protocol
// (insert-text, compose, paste, accessibility, font-size).
import readline from 'node:readline';
import process from 'node:process';
import puppeteer from 'puppeteer-core';

const [kind, executable, userDataDir] = process.argv.slice(2);
const firefox = kind === 'firefox';

async function launch() {
  if (firefox) {
    return puppeteer.launch({
      browser: 'firefox',
      executablePath: executable,
      headless: true,
      userDataDir,
      // Sound may start at the first key, as it may in Chromium; nothing to update.
      extraPrefsFirefox: { 'media.autoplay.default': 0, 'app.update.enabled': false },
    });
  }
  const args = [
    '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', `--user-data-dir=${userDataDir}`,
  ];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  return puppeteer.launch({
    executablePath: executable,
    headless: true,
    args,
    ignoreDefaultArgs: ['--mute-audio'],
  });
}

const browser = await launch();
const page = await browser.newPage();
await page.setViewport({ width: 1024, height: 900 });
const cdp = firefox ? null : await page.createCDPSession();
const needCdp = () => { if (!cdp) throw new Error('needs the DevTools protocol'); };

// Script errors, console errors and failed fetches: a page in order has none.
const problems = [];
page.on('pageerror', (error) => problems.push('page error: ' + error.message));
page.on('console', (message) => {
  if (message.type() === 'error') problems.push('console error: ' + message.text());
});
page.on('response', (response) => {
  if (response.status() >= 400) problems.push(`HTTP ${response.status()}: ${response.url()}`);
});

const now = () => process.hrtime.bigint().toString();
const out = (line) => process.stdout.write(line + '\n');
// Text on one line: backslashes and line ends escaped.
const oneLine = (text) => text.replace(/\\/g, '\\\\').replace(/\n/g, '\\n');

async function press(keyNames) {
  const keys = keyNames.split('+');
  const last = keys.pop();
  for (const key of keys) await page.keyboard.down(key);
  await page.keyboard.press(last);
  for (const key of keys.reverse()) await page.keyboard.up(key);
}

async function screen() {
  const state = await page.evaluate(() => {
    const byId = (id) => document.getElementById(id);
    const cursor = byId('cursor');
    const look = ['hidden', 'underline', 'half'].find((l) => cursor.classList.contains(l)) || '';
    // The cell the cursor is drawn over, found by where it stands among the rows.
    const rowBoxes = [...document.querySelectorAll('#rows .row')].map((r) => r.getBoundingClientRect());
    const box = cursor.getBoundingClientRect();
    const middle = box.top + box.height / 2;
    const drawnRow = box.height > 0 ? rowBoxes.findIndex((r) => middle >= r.top && middle < r.bottom) + 1 : 0;
    const cellWidth = rowBoxes.length > 0 ? rowBoxes[0].width / 80 : 1;
    const drawnColumn = box.height > 0 && rowBoxes.length > 0
      ? Math.floor((box.left - rowBoxes[0].left) / cellWidth + 0.5) + 1 : 0;
    const field = byId('field');
    const shown = (id) => !byId(id).hidden && byId(id).getClientRects().length > 0;
    const active = document.activeElement;
    const screenBox = byId('screen').getBoundingClientRect();
    return {
      rows: [...document.querySelectorAll('#rows .row')].map((r) => r.textContent.trimEnd()),
      cursor: [cursor.dataset.row || 0, cursor.dataset.column || 0, look, drawnRow, drawnColumn],
      ended: !byId('ended').hidden,
      ending: byId('ending').textContent,
      exit: byId('exit-code').textContent,
      output: byId('standard-output').textContent,
      sound: byId('sound').textContent,
      soundDetail: byId('sound-details').hidden ? '' : byId('sound-figures').textContent,
      loading: shown('loading') ? byId('loading').textContent : '',
      said: [...byId('said').querySelectorAll('p')].map((p) => p.textContent).join('\n'),
      focus: active === field ? 'field' : active && active !== document.body
        ? (active.id || active.textContent.trim()) : '',
      field: [field.value, field.selectionStart ?? -1],
      layout: [document.documentElement.scrollWidth, document.documentElement.clientWidth,
               Math.round(screenBox.width), parseFloat(getComputedStyle(byId('screen')).fontSize)],
    };
  });
  state.rows.forEach((row, i) => out(`row ${i + 1} ${row}`));
  out(`cursor ${state.cursor.join(' ')}`);
  out(`ended ${state.ended ? 1 : 0}`);
  out(`ending ${state.ending}`);
  out(`exit ${state.exit}`);
  out(`stdout ${oneLine(state.output)}`);
  out(`sound ${state.sound}`);
  out(`sound-detail ${state.soundDetail}`);
  out(`loading ${state.loading}`);
  out(`said ${oneLine(state.said)}`);
  out(`focus ${state.focus}`);
  out(`field ${state.field[1]} ${oneLine(state.field[0])}`);
  out(`layout ${state.layout.join(' ')}`);
  for (const problem of problems.splice(0)) out(`problem ${oneLine(problem)}`);
}

// What a screen reader is given: the focused node's role and name, and the text of each live
// region.
async function accessibility() {
  needCdp();
  const { nodes } = await cdp.send('Accessibility.getFullAXTree');
  const byId = new Map(nodes.map((node) => [node.nodeId, node]));
  const property = (node, name) => (node.properties || []).find((p) => p.name === name)?.value?.value;
  const textOf = (node) => {
    if (node.role?.value === 'StaticText' || node.role?.value === 'InlineTextBox') {
      return node.role.value === 'StaticText' ? node.name?.value || '' : '';
    }
    return (node.childIds || []).map((id) => byId.get(id)).filter(Boolean).map(textOf)
      .filter((t) => t !== '').join('\n');
  };
  for (const node of nodes) {
    if (property(node, 'focused')) out(`focused ${node.role?.value} ${node.name?.value || ''}`);
    const live = property(node, 'live');
    if (live && live !== 'off' && property(node, 'liveRoot') === undefined) {
      out(`live ${live} ${oneLine(textOf(node))}`);
    }
  }
}

// Features a browser may lack, taken away before the page's scripts run.
const kFeatures = {
  WebAssembly: () => { delete window.WebAssembly; },
  AudioWorklet: () => {
    delete window.AudioWorkletNode;
    delete BaseAudioContext.prototype.audioWorklet;
  },
  AudioContext: () => {
    delete window.AudioContext;
    delete window.webkitAudioContext;
  },
};

const commands = {
  open: async (url) => { await page.goto(url, { waitUntil: 'load' }); },
  'open-without': async (argument) => {
    const [features, url] = argument.split(' ');
    for (const feature of features.split(',')) {
      if (!kFeatures[feature]) throw new Error('no feature ' + feature);
      await page.evaluateOnNewDocument(kFeatures[feature]);
    }
    await page.goto(url, { waitUntil: 'load' });
  },
  reload: async () => { await page.reload({ waitUntil: 'load' }); },
  viewport: async (argument) => {
    const [width, height, touch, ratio] = argument.split(' ');
    await page.setViewport({
      width: Number(width), height: Number(height), isMobile: touch === 'touch',
      hasTouch: touch === 'touch', deviceScaleFactor: Number(ratio || 1),
    });
  },
  // The browser's own font-size setting.
  'font-size': async (px) => {
    needCdp();
    await cdp.send('Page.setFontSizes', { fontSizes: { standard: Number(px) } });
  },
  press,
  type: async (text) => { await page.keyboard.type(text); },
  // Text with no key event, as an on-screen keyboard or a dead key gives it.
  'send-character': async (character) => { await page.keyboard.sendCharacter(character); },
  'insert-text': async (text) => {
    needCdp();
    await cdp.send('Input.insertText', { text });
  },
  // An input method's composition, committed: what a dead key and the next key make.
  compose: async (text) => {
    needCdp();
    await cdp.send('Input.imeSetComposition', { text, selectionStart: text.length, selectionEnd: text.length });
    await cdp.send('Input.insertText', { text });
  },
  // The browser's own paste (its menu's), from a clipboard that holds TEXT.
  paste: async (text) => {
    needCdp();
    const origin = new URL(page.url()).origin;
    await browser.defaultBrowserContext().overridePermissions(origin, ['clipboard-read', 'clipboard-write', 'clipboard-sanitized-write']);
    await page.evaluate((t) => navigator.clipboard.writeText(t), text.replace(/\\n/g, '\n'));
    await cdp.send('Input.dispatchKeyEvent', { type: 'rawKeyDown', commands: ['paste'] });
    await cdp.send('Input.dispatchKeyEvent', { type: 'keyUp' });
  },
  click: async (selector) => { await page.click(selector); },
  tap: async (selector) => { await page.tap(selector); },
  screen,
  html: async (row) => {
    out('html ' + oneLine(await page.$eval(`#rows .row:nth-child(${Number(row)})`, (r) => r.innerHTML)));
  },
  // An expression's value in the page, as JSON: for what no other command reads.
  evaluate: async (expression) => {
    out('value ' + oneLine(JSON.stringify(await page.evaluate(expression)) ?? 'null'));
  },
  // The text of the first element the selector finds.
  text: async (selector) => {
    out('text ' + oneLine(await page.$eval(selector, (e) => e.textContent)));
  },
  // A property's computed value, of the first element the selector finds.
  style: async (argument) => {
    const space = argument.lastIndexOf(' ');
    const [selector, property] = [argument.slice(0, space), argument.slice(space + 1)];
    out('style ' + await page.$eval(selector, (e, p) => getComputedStyle(e).getPropertyValue(p), property));
  },
  accessibility,
  // A media feature as the reader's settings give it: prefers-reduced-motion reduce, say.
  media: async (argument) => {
    const [name, value] = argument.split(' ');
    if (cdp) {
      await cdp.send('Emulation.setEmulatedMedia', { features: [{ name, value }] });
    } else {
      await page.emulateMediaFeatures([{ name, value }]);
    }
  },
  // Waits until the page's files are kept for offline use and the page is in their keeping.
  'offline-ready': async () => {
    await page.evaluate(async () => {
      await navigator.serviceWorker.ready;
      while (!navigator.serviceWorker.controller) await new Promise((r) => setTimeout(r, 20));
    });
  },
  pid: async () => { out(`pid ${browser.process().pid}`); },
};

const lines = readline.createInterface({ input: process.stdin });
for await (const line of lines) {
  const space = line.indexOf(' ');
  const op = space < 0 ? line : line.slice(0, space);
  const argument = space < 0 ? '' : line.slice(space + 1);
  if (op === 'quit') break;
  const started = now();
  try {
    if (!commands[op]) throw new Error('no command ' + op);
    await commands[op](argument);
    out(`ok ${started}`);
  } catch (error) {
    out(`error ${oneLine(String(error && error.message || error))}`);
  }
}
await browser.close();
process.exit(0);
