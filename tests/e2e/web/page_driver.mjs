// Drives the web page in Debian's headless chromium for the end-to-end tests, one command a
// line on standard input, each answered by lines ending in "ok <ns>" (CLOCK_MONOTONIC, taken
// just before the command acted) or "error <message>":
//   open URL | open-without-audio URL | press KEY[+KEY...] | type TEXT | click SELECTOR |
//   screen | html ROW | reduce-motion | pid | quit
// Usage: node page_driver.mjs CHROMIUM USER_DATA_DIR. The browser's sound goes wherever
// PULSE_SERVER says; it is never muted.
import readline from 'node:readline';
import process from 'node:process';
import puppeteer from 'puppeteer-core';

const [chromium, userDataDir] = process.argv.slice(2);
const args = [
  '--disable-gpu', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', `--user-data-dir=${userDataDir}`,
];
if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');

const browser = await puppeteer.launch({
  executablePath: chromium,
  headless: true,
  args,
  ignoreDefaultArgs: ['--mute-audio'],
});
const page = await browser.newPage();
await page.setViewport({ width: 1024, height: 900 });
const problems = [];
page.on('pageerror', (error) => problems.push('page error: ' + error.message));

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
    const cursor = document.getElementById('cursor');
    const look = ['hidden', 'underline', 'half'].find((l) => cursor.classList.contains(l)) || '';
    // The cell the cursor is drawn over, found by where it stands among the rows.
    const rowBoxes = [...document.querySelectorAll('#rows .row')].map((r) => r.getBoundingClientRect());
    const box = cursor.getBoundingClientRect();
    const middle = box.top + box.height / 2;
    const drawnRow = box.height > 0 ? rowBoxes.findIndex((r) => middle >= r.top && middle < r.bottom) + 1 : 0;
    const cellWidth = rowBoxes[0].width / 80;
    const drawnColumn = box.height > 0 ? Math.floor((box.left - rowBoxes[0].left) / cellWidth + 0.5) + 1 : 0;
    return {
      rows: [...document.querySelectorAll('#rows .row')].map((r) => r.textContent.trimEnd()),
      cursor: [cursor.dataset.row || 0, cursor.dataset.column || 0, look, drawnRow, drawnColumn],
      ended: !document.getElementById('ended').hidden,
      exit: document.getElementById('exit-code').textContent,
      output: document.getElementById('standard-output').textContent,
      sound: document.getElementById('sound').textContent,
      restart: document.activeElement && document.activeElement.id === 'restart',
    };
  });
  state.rows.forEach((row, i) => out(`row ${i + 1} ${row}`));
  out(`cursor ${state.cursor.join(' ')}`);
  out(`ended ${state.ended ? 1 : 0}`);
  out(`exit ${state.exit}`);
  out(`stdout ${oneLine(state.output)}`);
  out(`sound ${state.sound}`);
  out(`restart ${state.restart ? 1 : 0}`);
  for (const problem of problems.splice(0)) out(`problem ${oneLine(problem)}`);
}

const commands = {
  open: async (url) => { await page.goto(url, { waitUntil: 'load' }); },
  // As a browser without Web Audio would show the page.
  'open-without-audio': async (url) => {
    await page.evaluateOnNewDocument(() => {
      delete window.AudioContext;
      delete window.webkitAudioContext;
    });
    await page.goto(url, { waitUntil: 'load' });
  },
  press,
  type: async (text) => { await page.keyboard.type(text); },
  click: async (selector) => { await page.click(selector); },
  screen,
  html: async (row) => {
    out('html ' + await page.$eval(`#rows .row:nth-child(${Number(row)})`, (r) => r.innerHTML));
  },
  'reduce-motion': async () => {
    await page.emulateMediaFeatures([{ name: 'prefers-reduced-motion', value: 'reduce' }]);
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
