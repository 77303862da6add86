// The page around the trainer: it loads the trainer (keyclack.js and keyclack.wasm), hands it
// the object `page` through which it shows, reads, plays and waits (Module.page), says in
// plain words what stops it, and starts it again after it has ended. What the trainer and the
// page call of each other is declared in platform/web/page_contract.txt.
import { Keyboard, KeyQueue } from './keys.js';
import { PageAudio } from './audio.js';
import { Screen } from './screen.js';

const byId = (id) => document.getElementById(id);
const kEnter = 13;

const kEndings = {
  exit: () => 'You chose Exit.',
  break: () => 'Stopped with Ctrl-Break.',
  error: (message) => 'An error stopped the trainer: ' + message + '.',
};

// One sentence instead of the loading line, for what keeps the trainer from starting.
function cannotStart(text) {
  const loading = byId('loading');
  loading.textContent = text;
  loading.classList.add('failed');
  byId('sound').textContent = '';
}

function main() {
  // The page's files are kept for the next visit, which then works offline.
  if ('serviceWorker' in navigator && window.isSecureContext) {
    navigator.serviceWorker.register('sw.js').catch(() => {});
  }
  if (typeof WebAssembly !== 'object' || typeof WebAssembly.instantiate !== 'function') {
    cannotStart('This browser cannot run the trainer: it needs WebAssembly, which it does ' +
                'not have or has turned off.');
    return;
  }

  const field = byId('field');
  const screen = new Screen({
    screen: byId('screen'), rows: byId('rows'), cursor: byId('cursor'), field, said: byId('said'),
  });
  const audio = new PageAudio((text, detail) => {
    byId('sound').textContent = text;
    byId('sound-figures').textContent = detail;
    byId('sound-details').hidden = detail === '';
  });
  const queue = new KeyQueue();
  let module = null;
  let running = false;

  const keyboard = new Keyboard({
    field,
    queue,
    pcKey: (key, modifiers) => {
      const size = module.lengthBytesUTF8(key) + 1;
      const stack = module.stackSave();
      const address = module.stackAlloc(size);
      module.stringToUTF8(key, address, size);
      const packed = module._keyclack_pc_key(address, modifiers);
      module.stackRestore(stack);
      return packed;
    },
    accepting: () => running && module !== null,
    onActivity: () => audio.start(),
    onTyped: (packed) => screen.typed(packed === kEnter),
    onFieldChanged: () => screen.setComposing(false),
    leave: () => byId('buttons').querySelector('button').focus(),
  });
  field.addEventListener('compositionstart', () => screen.setComposing(true));

  const page = {
    keys: {
      take: () => queue.take(),
      clear: () => queue.clear(),
      // The trainer waits for a key: what it wrote meanwhile is news.
      untilWaiting: () => {
        screen.speakNew();
        return queue.untilWaiting();
      },
    },
    audio,
    showRow: (row, html) => screen.showRow(row, html),
    showCursor: (row, column, look) => screen.showCursor(row, column, look),
    ringBell() {
      screen.ringBell();
      audio.bell();
    },
    started() {
      running = true;
      byId('ended').hidden = true;
    },
    ended(exitCode, standardOutput, ending, message) {
      running = false;
      queue.clear();
      screen.ended();
      byId('ending').textContent = kEndings[ending](message);
      byId('exit-code').textContent = 'Exit code ' + exitCode + '.';
      byId('standard-output').textContent = standardOutput;
      byId('output-block').hidden = standardOutput.length === 0;
      byId('ended').hidden = false;
      byId('restart').focus();
    },
  };

  // A button gives the keyboard back to the trainer; it never keeps the focus from a tap.
  for (const button of byId('buttons').querySelectorAll('button')) {
    button.addEventListener('pointerdown', (event) => event.preventDefault());
    button.addEventListener('click', () => {
      audio.start();
      keyboard.press(button);
      field.focus({ preventScroll: true });
    });
  }

  function run() {
    byId('loading').hidden = true;
    field.focus({ preventScroll: true });
    // The program reports its own end; a fault of the WebAssembly itself ends it here.
    Promise.resolve(module.ccall('keyclack_run', 'number', [], [], { async: true }))
      .catch((error) => {
        page.ended(-1, '', 'error', 'a fault of its own (' + error + ')');
        // Its memory may be broken: only a reload starts it again.
        byId('ending').textContent += ' Reload the page to start it again.';
        byId('restart').hidden = true;
      });
  }
  byId('restart').addEventListener('click', () => {
    audio.start();
    if (!running) run();
  });

  const notLoaded = () => cannotStart(navigator.onLine === false
    ? 'The trainer could not load: this device is offline, and the page has not been kept ' +
      'for use offline yet. Connect, and reload the page.'
    : 'The trainer could not load: a file of the page could not be fetched. Reload the page ' +
      'to try again.');
  if (typeof createKeyclack !== 'function') {
    notLoaded();
    return;
  }
  createKeyclack({ page }).then((instance) => {
    module = instance;
    run();
  }, notLoaded);
}

main();
