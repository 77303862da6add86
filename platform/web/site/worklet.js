// The speaker on the audio thread: the run renderer (keyclack-tone.wasm, the page's own C++)
// renders what the page sends, block by block, on the audio clock's frames. What it calls of
// the renderer is declared in platform/web/page_contract.txt.
'use strict';

class KeyclackSpeaker extends AudioWorkletProcessor {
  constructor(options) {
    super();
    this.exports = null;
    this.speaker = 0;
    this.samples = null;
    this.waiting = [];
    this.late = 0;
    this.port.onmessage = (event) => {
      if (this.exports) {
        this.handle(event.data);
      } else {
        this.waiting.push(event.data);
      }
    };
    WebAssembly.compile(options.processorOptions.wasm)
      .then((module) => {
        // The module needs nothing from outside but a way to stop, which only a fault takes.
        const imports = {};
        for (const entry of WebAssembly.Module.imports(module)) {
          imports[entry.module] = imports[entry.module] || {};
          imports[entry.module][entry.name] = () => { throw new Error('the renderer stopped'); };
        }
        return WebAssembly.instantiate(module, imports);
      })
      .then((instance) => {
        const x = instance.exports;
        if (x._initialize) x._initialize();
        this.speaker = x.keyclack_speaker_new(sampleRate);
        this.exports = x;
        for (const message of this.waiting) this.handle(message);
        this.waiting = [];
        this.port.postMessage({ type: 'ready' });
      })
      .catch((error) => this.port.postMessage({ type: 'failed', reason: String(error) }));
  }

  handle(message) {
    const x = this.exports;
    switch (message.type) {
      case 'begin':
        this.takeBlock(message.segments);
        x.keyclack_speaker_begin(this.speaker, message.frame);
        break;
      case 'extend':
        this.takeBlock(message.segments);
        x.keyclack_speaker_extend(this.speaker);
        break;
      case 'end':
        x.keyclack_speaker_end(this.speaker);
        break;
      case 'bell':
        x.keyclack_speaker_bell(this.speaker, currentFrame);
        break;
    }
  }

  // The segments' records, as the trainer's module laid them out, into the renderer's memory.
  takeBlock(segments) {
    const x = this.exports;
    const address = x.keyclack_speaker_block(this.speaker, segments.byteLength);
    if (address) new Uint8Array(x.memory.buffer, address, segments.byteLength).set(new Uint8Array(segments));
  }

  process(inputs, outputs) {
    const output = outputs[0];
    if (!this.exports || output.length === 0) return true;
    const frames = output[0].length;
    const x = this.exports;
    const address = x.keyclack_speaker_render(this.speaker, currentFrame, frames);
    if (!this.samples || this.samples.byteOffset !== address || this.samples.buffer !== x.memory.buffer) {
      this.samples = new Float32Array(x.memory.buffer, address, 128);
    }
    const block = frames === 128 ? this.samples : this.samples.subarray(0, frames);
    for (const channel of output) channel.set(block);
    const late = x.keyclack_speaker_late_frames(this.speaker);
    if (late !== this.late) {
      this.late = late;
      this.port.postMessage({ type: 'late', frames: late });
    }
    return true;
  }
}

registerProcessor('keyclack-speaker', KeyclackSpeaker);
