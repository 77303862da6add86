// The page's sound: the speaker's frame line on the audio clock, and the runs the trainer
// places on it, passed on to the AudioWorklet that renders them (worklet.js).

// A run in progress whose audio clock stands still this long has lost its sound: many times
// the longest the clock stands still between the audio thread's blocks. The Linux build's
// engine allows twice as long (kStillMs), for sound servers whose answers come late; this
// clock is the browser's own audio thread.
const kStallMs = 300;
// The audio device stays open this long after the last sound, so that the run that soon
// follows finds it open, then sleeps: the Linux build's kLingerMs, for the same reason.
const kLingerMs = 1500;
// How long a message to the worklet may take, beyond the block of frames the audio thread
// renders at one go (the context's base latency) and one render quantum.
const kMessageMs = 1;
// How late a browser may fire a short timer.
const kTimerSlackMs = 4;
// The block of frames the audio thread renders at one go, where the browser does not say
// (Firefox gives 0, and renders about 20 ms at a time).
const kBaseLatencySeconds = 0.025;
// How long the browser may take to let the sound start after the first gesture. The Linux
// build waits only kOpenGraceMs for a device, since one that opens later joins the run at its
// next tone; here the audio joins no run later, so the frame line waits for it instead.
const kStartTimeoutMs = 3000;

// The speaker's frame line: the AudioContext's rendered frames while sound plays, or a
// silent clock on performance.now() at the same rate; the two are joined so that the frames
// never jump. While the sound is starting (after the first gesture) the line stands still,
// so that a run begun then sounds in full once it has started; if it never starts, the
// silent clock goes on from there. Runs are begun, extended and ended here and passed on to
// the worklet.
export class PageAudio {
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
    this.offset = 0;          // frame line = worklet frame + offset
    this.lastFrame = 0;
    this.lastAdvanceMs = performance.now();
    this.silentBase = 0;
    this.silentOriginMs = performance.now();
    this.runEnd = 0;          // the frame where the latest run ends
    this.runBeganMs = 0;
    this.held = [];           // messages for the worklet while the sound starts
    this.lingerTimer = 0;
    this.sleeping = false;    // suspended after the linger
    this.lateFrames = 0;
    this.baseLatency = kBaseLatencySeconds;
    this.outputLatency = 0;
    if (typeof AudioContext !== 'function') {
      this.fail('this browser has no Web Audio');
      return;
    }
    this.context = new AudioContext({ latencyHint: 'interactive' });
    this.rateHz = this.context.sampleRate;
    // Browsers give AudioWorklet only to pages from https or from this computer itself.
    if (typeof AudioWorkletNode !== 'function' || !this.context.audioWorklet) {
      this.fail('this browser cannot play the trainer\'s tones here (it needs a page from an ' +
                'https address, and a browser from the last few years)');
      return;
    }
    this.load();
  }

  async load() {
    try {
      const response = await fetch('keyclack-tone.wasm');
      if (!response.ok) throw new Error('keyclack-tone.wasm: HTTP ' + response.status);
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
      this.fail('the sound renderer could not be loaded', String(error.message || error));
    }
  }

  fromWorklet(message) {
    if (message.type === 'ready') {
      this.workletReady = true;
      this.goLive();
    } else if (message.type === 'failed') {
      this.fail('the sound renderer did not start', message.reason);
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
      this.goLive();
    }, () => {});
    setTimeout(() => {
      if (!this.live) this.fail('the browser did not let the sound start');
    }, kStartTimeoutMs);
  }

  starting() { return this.startAsked && !this.live && !this.failed; }

  // The silent clock goes on from the frame line's last frame, counting from `sinceMs`: from
  // now, or from where the audio clock stood still, so that the ticks it held up fall at once.
  fail(reason, detail = '', sinceMs = performance.now()) {
    if (this.failed) return;
    this.failed = true;
    this.live = false;
    this.held = [];
    this.silentBase = this.lastFrame;
    this.silentOriginMs = sinceMs;
    if (this.context) this.context.close().catch(() => {});
    this.onStatus('No sound: ' + reason + '. The trainer goes on silently, with the same timing.',
                  detail);
  }

  report() {
    if (!this.live) return;
    let detail = this.rateHz + ' Hz';
    if (this.outputLatency > 0) {
      detail += ', output latency ' + (this.outputLatency * 1000).toFixed(0) + ' ms';
    }
    detail += '.';
    if (this.lateFrames > 0) detail += ' ' + this.lateFrames + ' frames came too late to sound.';
    this.onStatus('Sound is on.', detail);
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
          this.fail('the audio device stopped', '', stillSinceMs);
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
    return Math.ceil(this.rateHz * (this.baseLatency + kMessageMs / 1000)) + 128;
  }

  // The frame line goes over to the audio clock where it stands, and what was held for
  // the worklet goes to it.
  goLive() {
    if (this.live || this.failed || !this.workletReady || !this.running) return;
    const now = this.framesNow();
    this.offset = now - Math.round(this.context.currentTime * this.rateHz);
    // Read once, for a figure of the sound's detail. A browser that reports no base latency
    // (Firefox) is not asked its output latency either: there that question could hang the
    // page (seen in Firefox ESR 153).
    this.baseLatency = this.context.baseLatency || kBaseLatencySeconds;
    this.outputLatency = this.context.baseLatency > 0 ? this.context.outputLatency || 0 : 0;
    this.live = true;
    this.lastAdvanceMs = performance.now();
    this.runBeganMs = this.lastAdvanceMs;
    for (const message of this.held) this.post(message);
    this.held = [];
    this.report();
    this.lingerAfterRun();
  }

  // Messages carry frames of the frame line; the worklet counts its own. A block of segments
  // is handed over, not copied.
  post(message) {
    if (message.type === 'begin') message.frame -= this.offset;
    this.node.port.postMessage(message, message.segments ? [message.segments] : []);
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

  // A run and its segments, as one block of the trainer's records (an ArrayBuffer), which
  // only the worklet reads.
  begin(startFrame, endFrame, segments) {
    this.wake();
    // Chromium may know its output latency only once its stream has played a while: asked
    // again at each run until it says, for the sound's detail.
    if (this.live && this.outputLatency === 0 && this.context.baseLatency > 0) {
      this.outputLatency = this.context.outputLatency || 0;
      if (this.outputLatency > 0) this.report();
    }
    this.runEnd = endFrame;
    this.runBeganMs = performance.now();
    this.toWorklet({ type: 'begin', frame: startFrame, segments });
    this.lingerAfterRun();
  }
  extend(endFrame, segments) {
    this.runEnd = endFrame;
    this.toWorklet({ type: 'extend', segments });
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
    // A browser may fire a long timer late by a share of its length (Firefox by up to a
    // tenth), so a long sleep ends early, and the next is shorter.
    const leftMs = left * 1000 / this.rateHz;
    const ms = Math.max(1, Math.ceil(leftMs - Math.min(leftMs, kTimerSlackMs + leftMs / 8)));
    return new Promise((resolve) => setTimeout(resolve, ms));
  }
}

