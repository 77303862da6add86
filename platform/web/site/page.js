// The page around the trainer: its rows and cursor, its keys, its sound, and the start and
// end of the program. The trainer itself is keyclack.js and keyclack.wasm, which call the
// object `page` below (as Module.page) for everything they show, read, play and wait for.
'use strict';

(() => {
  const kRows = 25;
  const kColumns = 80;
  const kCursorLooks = ['hidden', 'underline', 'half'];  // CursorLook's order
  const kShift = 1;
  const kCtrl = 2;
  const kAlt = 4;
  const kMeta = 8;
  // A run in progress whose audio clock stands still this long has lost its sound: many times
  // the longest the clock stands still between the audio thread's blocks.
  const kStallMs = 300;
  // The audio device stays open this long after the last sound, then sleeps.
  const kLingerMs = 1500;
  // How long a message to the worklet may take, beyond the block of frames the audio thread
  // renders at one go (the context's base latency) and one render quantum.
  const kMessageMs = 1;
  // The cursor blinks in phases of this length, blinking text in phases twice as long.
  const kBlinkPhaseMs = 470;
  // How long the browser may take to let the sound start after the first gesture.
  const kStartTimeoutMs = 3000;
  // A fresh audio stream may drop some of what it is given at first: the first run starts
  // once the context has run this long.
  const kWarmUpSeconds = 1.0;

  const byId = (id) => document.getElementById(id);

  // Keys as the trainer's keyboard queue holds them: packed PC keys, oldest first.
  class KeyQueue {
    constructor() {
      this.keys = [];
      this.waiter = null;
    }
    push(packed) {
      this.keys.push(packed);
      if (this.waiter) {
        const wake = this.waiter;
        this.waiter = null;
        wake();
      }
    }
    take() { return this.keys.length > 0 ? this.keys.shift() : -1; }
    untilWaiting() {
      if (this.keys.length > 0) return Promise.resolve();
      return new Promise((resolve) => { this.waiter = resolve; });
    }
    clear() { this.keys.length = 0; }
  }

  // The speaker's frame line: the AudioContext's rendered frames while sound plays, or a
  // silent clock on performance.now() at the same rate; the two are joined so that the frames
  // never jump. While the sound is starting (after the first gesture) the line stands still,
  // so that a run begun then sounds in full once it has started; if it never starts, the
  // silent clock goes on from there. Runs are begun, extended and ended here and passed on to
  // the worklet.
  class PageAudio {
    constructor(onStatus) {
      this.onStatus = onStatus;
      this.context = null;
      this.node = null;
      this.rateHz = 48000;
      this.live = false;        // the frames are the audio clock's
      this.failed = false;
      this.workletReady = false;
      this.startAsked = false;
      this.running = false;     // the context has run since it was asked to
      this.warmFromSeconds = 0;
      this.offset = 0;          // frame line = worklet frame + offset
      this.lastFrame = 0;
      this.lastAdvanceMs = performance.now();
      this.silentBase = 0;
      this.silentOriginMs = performance.now();
      this.runEnd = 0;          // the frame where the latest run ends
      this.runBeganMs = 0;
      this.pending = null;
      this.held = [];           // messages for the worklet while the sound starts
      this.lingerTimer = 0;
      this.sleeping = false;    // suspended after the linger
      this.lateFrames = 0;
      try {
        this.context = new AudioContext({ latencyHint: 'interactive' });
        this.rateHz = this.context.sampleRate;
        this.load();
      } catch (error) {
        this.fail('this browser has no Web Audio');
      }
    }

    async load() {
      try {
        const response = await fetch('keyclack-tone.wasm');
        if (!response.ok) throw new Error('keyclack-tone.wasm: ' + response.status);
        const bytes = await response.arrayBuffer();
        await this.context.audioWorklet.addModule('worklet.js');
        this.node = new AudioWorkletNode(this.context, 'keyclack-speaker', {
          numberOfInputs: 0,
          numberOfOutputs: 1,
          outputChannelCount: [1],
          processorOptions: { wasm: bytes },
        });
        this.node.port.onmessage = (event) => this.fromWorklet(event.data);
        this.node.onprocessorerror = () => this.fail('the sound renderer stopped');
        this.node.connect(this.context.destination);
      } catch (error) {
        this.fail('the sound renderer did not load (' + error.message + ')');
      }
    }

    fromWorklet(message) {
      if (message.type === 'ready') {
        this.workletReady = true;
        this.goLive();
      } else if (message.type === 'failed') {
        this.fail('the sound renderer did not start (' + message.reason + ')');
      } else if (message.type === 'late') {
        this.lateFrames = message.frames;
        this.report();
      }
    }

    // The first key or click: browsers let sound start only after a gesture.
    start() {
      if (this.startAsked || this.failed || !this.context) return;
      this.startAsked = true;
      this.context.resume().then(() => {
        this.running = true;
        this.warmFromSeconds = this.context.currentTime;
        this.goLive();
      }, () => {});
      setTimeout(() => {
        if (!this.live) this.fail('the browser did not let it start');
      }, kStartTimeoutMs);
    }

    starting() { return this.startAsked && !this.live && !this.failed; }

    // The silent clock goes on from the frame line's last frame, counting from `sinceMs`: from
    // now, or from where the audio clock stood still, so that the ticks it held up fall at once.
    fail(reason, sinceMs = performance.now()) {
      if (this.failed) return;
      this.failed = true;
      this.live = false;
      this.held = [];
      this.silentBase = this.lastFrame;
      this.silentOriginMs = sinceMs;
      if (this.context) this.context.close().catch(() => {});
      this.onStatus('Sound could not play: ' + reason + '. The trainer goes on silently, with ' +
                    'the same timing.');
    }

    report() {
      if (!this.live) return;
      const latency = this.context.outputLatency || this.context.baseLatency || 0;
      let text = 'Sound is on: ' + this.rateHz + ' Hz, output latency ' +
                 (latency * 1000).toFixed(0) + ' ms.';
      if (this.lateFrames > 0) text += ' ' + this.lateFrames + ' frames came too late to sound.';
      this.onStatus(text);
    }

    framesNow() {
      const nowMs = performance.now();
      if (this.live) {
        const frame = Math.round(this.context.currentTime * this.rateHz) + this.offset;
        if (frame > this.lastFrame) {
          // The clock runs in real time, so it reached this frame no later than that long
          // after it was last seen: where it stopped, even when it is seen only later.
          const reachedMs = this.lastAdvanceMs + (frame - this.lastFrame) * 1000 / this.rateHz;
          this.lastFrame = frame;
          this.lastAdvanceMs = Math.min(nowMs, reachedMs);
        } else {
          const stillSinceMs = Math.max(this.lastAdvanceMs, this.runBeganMs);
          if (this.lastFrame < this.runEnd && nowMs - stillSinceMs > kStallMs) {
            this.fail('the audio device stopped', stillSinceMs);
            return this.framesNow();
          }
        }
        return this.lastFrame;
      }
      // Standing still while the sound starts.
      if (this.starting()) return this.lastFrame;
      const frames = this.silentBase + Math.floor((nowMs - this.silentOriginMs) * this.rateHz / 1000);
      this.lastFrame = Math.max(this.lastFrame, frames);
      return this.lastFrame;
    }

    marginFrames() {
      if (!this.live && !this.starting()) return Math.ceil(this.rateHz * kMessageMs / 1000);
      const base = this.context.baseLatency || 0.01;
      return Math.ceil(this.rateHz * (base + kMessageMs / 1000)) + 128;
    }

    // The frame line goes over to the audio clock where it stands, and what was held for
    // the worklet goes to it.
    goLive() {
      if (this.live || this.failed || !this.workletReady || !this.running) return;
      const warmLeft = this.warmFromSeconds + kWarmUpSeconds - this.context.currentTime;
      if (warmLeft > 0) {
        setTimeout(() => this.goLive(), Math.ceil(warmLeft * 1000));
        return;
      }
      const now = this.framesNow();
      this.offset = now - Math.round(this.context.currentTime * this.rateHz);
      this.live = true;
      this.lastAdvanceMs = performance.now();
      this.runBeganMs = this.lastAdvanceMs;
      for (const message of this.held) this.post(message);
      this.held = [];
      this.report();
      this.lingerAfterRun();
    }

    // Messages carry frames of the frame line; the worklet counts its own.
    post(message) {
      if (message.type === 'begin') message.frame -= this.offset;
      this.node.port.postMessage(message);
    }
    toWorklet(message) {
      if (this.live) {
        this.post(message);
      } else if (this.starting()) {
        this.held.push(message);
      }
    }

    wake() {
      clearTimeout(this.lingerTimer);
      if (this.sleeping && this.live) {
        this.sleeping = false;
        // The clock stood still while the device slept; it runs again from here.
        this.lastAdvanceMs = performance.now();
        this.context.resume().catch(() => {});
      }
    }

    begin(startFrame, endFrame) {
      this.wake();
      this.runEnd = endFrame;
      this.runBeganMs = performance.now();
      this.pending = { type: 'begin', frame: startFrame, segments: [] };
    }
    segment(firstTick, lastTick, divisor) { this.pending.segments.push(firstTick, lastTick, divisor); }
    send() {
      this.toWorklet(this.pending);
      this.pending = null;
      this.lingerAfterRun();
    }
    extend(firstTick, lastTick, divisor, endFrame) {
      this.runEnd = endFrame;
      this.toWorklet({ type: 'extend', segments: [firstTick, lastTick, divisor] });
      this.lingerAfterRun();
    }
    end() {
      this.held = [];
      if (this.live) this.post({ type: 'end' });
      this.runEnd = Math.min(this.runEnd, this.framesNow());
      this.lingerAfterRun();
    }
    bell() {
      if (!this.live) return;
      this.wake();
      this.post({ type: 'bell' });
      this.lingerAfterRun(this.rateHz / 4);
    }

    // After the run (or the bell), keep the device open a while, then let it sleep: an idle
    // page costs nothing.
    lingerAfterRun(extraFrames = 0) {
      clearTimeout(this.lingerTimer);
      if (!this.live) return;
      const framesLeft = Math.max(0, this.runEnd + extraFrames - this.framesNow());
      this.lingerTimer = setTimeout(() => {
        if (!this.live) return;
        if (this.framesNow() < this.runEnd) {
          this.lingerAfterRun();
          return;
        }
        this.sleeping = true;
        this.context.suspend().catch(() => {});
      }, framesLeft * 1000 / this.rateHz + kLingerMs);
    }

    // Resolves when the frame line has reached `frame`, or a little before; the trainer looks
    // again.
    untilFrame(frame) {
      const left = frame - this.framesNow();
      if (left <= 0) return Promise.resolve();
      const ms = Math.max(1, Math.ceil(left * 1000 / this.rateHz));
      return new Promise((resolve) => setTimeout(resolve, ms));
    }
  }

  const screen = byId('screen');
  const rowsElement = byId('rows');
  const cursor = byId('cursor');
  const rows = [];
  for (let row = 0; row < kRows; ++row) {
    const element = document.createElement('div');
    element.className = 'row';
    element.textContent = ' '.repeat(kColumns);
    rowsElement.appendChild(element);
    rows.push(element);
  }

  // Blinking, as the PC's text mode does it, while the cursor shows or a cell blinks; none
  // where the reader asks for less motion.
  const blink = {
    timer: 0,
    phase: 0,
    stillness: window.matchMedia('(prefers-reduced-motion: reduce)'),
    update() {
      const wanted = !this.stillness.matches &&
                     (!cursor.classList.contains('hidden') || rowsElement.querySelector('.k'));
      if (wanted && !this.timer) {
        this.timer = setInterval(() => {
          this.phase = (this.phase + 1) % 4;
          screen.classList.toggle('cursor-off', this.phase % 2 === 1);
          screen.classList.toggle('text-off', this.phase >= 2);
        }, kBlinkPhaseMs);
      } else if (!wanted && this.timer) {
        clearInterval(this.timer);
        this.timer = 0;
        screen.classList.remove('cursor-off', 'text-off');
      }
    },
  };

  blink.stillness.addEventListener('change', () => blink.update());

  const keys = new KeyQueue();
  const audio = new PageAudio((text) => { byId('sound').textContent = text; });
  let module = null;
  let running = false;
  let bellTimer = 0;

  const page = {
    keys,
    audio,
    showRow(row, html) {
      rows[row - 1].innerHTML = html;
      if (html.includes(' k"')) blink.update();
    },
    showCursor(row, column, look) {
      cursor.className = 'cursor ' + kCursorLooks[look];
      cursor.dataset.row = row;
      cursor.dataset.column = column;
      cursor.style.top = (row - 1) + 'em';
      cursor.style.left = 'calc(' + (column - 1) + ' * var(--cell-width))';
      // A cursor that has just moved shows at once.
      screen.classList.remove('cursor-off');
      blink.update();
    },
    ringBell() {
      screen.classList.add('bell');
      clearTimeout(bellTimer);
      bellTimer = setTimeout(() => screen.classList.remove('bell'), 200);
      audio.bell();
    },
    started() {
      running = true;
      byId('ended').hidden = true;
    },
    ended(exitCode, standardOutput) {
      running = false;
      keys.clear();
      cursor.className = 'cursor hidden';
      blink.update();
      byId('exit-code').textContent = 'It ended with exit code ' + exitCode + '.';
      byId('standard-output').textContent = standardOutput;
      byId('output-block').hidden = standardOutput.length === 0;
      byId('ended').hidden = false;
      byId('restart').focus();
    },
  };

  // The PC key of a key event, packed, or -1: asked of the trainer's own key mapping.
  function pcKeyOf(event) {
    const modifiers = (event.shiftKey ? kShift : 0) | (event.ctrlKey ? kCtrl : 0) |
                      (event.altKey ? kAlt : 0) | (event.metaKey ? kMeta : 0);
    const text = event.key;
    const size = module.lengthBytesUTF8(text) + 1;
    const stack = module.stackSave();
    const address = module.stackAlloc(size);
    module.stringToUTF8(text, address, size);
    const packed = module._keyclack_pc_key(address, modifiers);
    module.stackRestore(stack);
    return packed;
  }

  document.addEventListener('keydown', (event) => {
    audio.start();
    if (!running || !module || event.isComposing) return;
    // A button that has the focus takes its own Enter and Space.
    if (event.target instanceof HTMLButtonElement && (event.key === 'Enter' || event.key === ' ')) {
      return;
    }
    const packed = pcKeyOf(event);
    if (packed < 0) return;
    event.preventDefault();
    keys.push(packed);
  });
  document.addEventListener('pointerdown', () => audio.start());

  for (const button of document.querySelectorAll('#controls button[data-key]')) {
    button.addEventListener('click', () => {
      audio.start();
      if (running) keys.push(Number(button.dataset.key));
    });
  }

  function run() {
    byId('loading').hidden = true;
    // The program reports its own end; a fault of the WebAssembly itself ends it here.
    Promise.resolve(module.ccall('keyclack_run', 'number', [], [], { async: true }))
      .catch((error) => {
        page.ended(-1, '');
        // Its memory may be broken: only a reload starts it again.
        byId('exit-code').textContent = 'It stopped on a fault of its own (' + error +
                                        '); reload the page to start it again.';
        byId('restart').hidden = true;
      });
  }
  byId('restart').addEventListener('click', () => {
    audio.start();
    if (!running) run();
  });

  createKeyclack({ page }).then((instance) => {
    module = instance;
    run();
  }, (error) => {
    byId('loading').textContent = 'The trainer could not load: ' + error;
  });
})();
