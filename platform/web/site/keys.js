// The trainer's keys on the page: a focused text field takes them from every keyboard. Keys
// that have no text (arrows, Enter, Ctrl combinations) come from keydown; text comes from the
// field's input and composition events, so that a dead key, an input method, an on-screen
// keyboard and a paste all type what they make. Each key reaches the trainer once.

// The modifier bits of keyclack_pc_key.
const kShift = 1;
const kCtrl = 2;
const kAlt = 4;
const kMeta = 8;
const kText = 16;
const kCapsLock = 32;

// Keys as the trainer's keyboard queue holds them: packed PC keys, oldest first.
export class KeyQueue {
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

const modifiersOf = (event) => (event.shiftKey ? kShift : 0) | (event.ctrlKey ? kCtrl : 0) |
                               (event.altKey ? kAlt : 0) | (event.metaKey ? kMeta : 0);

// A key whose text the field's input events bring: one character, with no Ctrl or Alt of its
// own (Ctrl and Alt together are AltGr on many layouts, which types a character).
const bringsText = (event) => [...event.key].length === 1 && !event.metaKey &&
                              event.ctrlKey === event.altKey;

// The key that takes the keyboard out of the trainer: the trainer has no use for it.
const kLeaveKey = 'F2';

export class Keyboard {
  // `field`: the focused text field; `pcKey(key, modifiers)`: the trainer's own mapping to a
  // packed PC key, or -1; `accepting()`: whether the trainer is running; `onActivity()`:
  // every key, tap and click (the sound may start then); `onTyped()`: a key went to the
  // trainer; `onFieldChanged()`: the browser changed the field (a composition, an editing
  // command), which shows the line again; `leave()`: the keyboard leaves the trainer.
  constructor({ field, queue, pcKey, accepting, onActivity, onTyped, onFieldChanged, leave }) {
    Object.assign(this,
                  { field, queue, pcKey, accepting, onActivity, onTyped, onFieldChanged, leave });
    this.capsLock = false;  // the keyboard's own lock, as the last event saw it
    this.composing = false;

    field.addEventListener('keydown', (event) => this.keyDown(event));
    field.addEventListener('beforeinput', (event) => this.beforeInput(event));
    field.addEventListener('input', (event) => this.afterInput(event));
    field.addEventListener('compositionstart', () => { this.composing = true; });
    field.addEventListener('compositionend', (event) => {
      this.composing = false;
      this.typeText(event.data || '');
      this.onFieldChanged();
    });
    field.addEventListener('paste', (event) => {
      event.preventDefault();
      this.typeText((event.clipboardData && event.clipboardData.getData('text/plain')) || '');
    });
    // Keys while nothing else has the focus belong to the trainer too.
    document.addEventListener('keydown', (event) => {
      if (event.target !== document.body && event.target !== document.documentElement) return;
      this.noteLock(event);
      if (!this.accepting() || event.isComposing) return;
      if (bringsText(event)) {
        event.preventDefault();
        this.typeText(event.key);
      } else {
        this.keyDown(event);
      }
      field.focus({ preventScroll: true });
    });
    for (const type of ['keyup', 'pointerdown']) {
      document.addEventListener(type, (event) => this.noteLock(event), true);
    }
  }

  noteLock(event) {
    this.onActivity();
    if (event.getModifierState) this.capsLock = event.getModifierState('CapsLock');
  }

  send(key, modifiers) {
    const packed = this.pcKey(key, modifiers | (this.capsLock ? kCapsLock : 0));
    if (packed < 0) return false;
    this.queue.push(packed);
    this.onTyped(packed);
    return true;
  }

  keyDown(event) {
    if (event.target === this.field) this.noteLock(event);
    if (!this.accepting() || event.isComposing || event.keyCode === 229) return;
    if (event.key === kLeaveKey && !modifiersOf(event)) {
      event.preventDefault();
      this.leave();
      return;
    }
    if (event.target === this.field && bringsText(event)) return;
    if (this.send(event.key, modifiersOf(event))) event.preventDefault();
  }

  // What the browser is about to do to the field, done to the trainer's line instead.
  beforeInput(event) {
    if (this.isComposition(event)) return;
    this.edit(event);
    // The field shows the trainer's line; only the trainer changes it.
    event.preventDefault();
  }

  // An edit that came without its beforeinput, or that the browser would not cancel (an
  // editing command's, for one): the field has changed already and shows the line again.
  afterInput(event) {
    if (this.isComposition(event)) return;
    this.edit(event);
    this.onFieldChanged();
  }

  // The composition's end types what it made.
  isComposition(event) {
    return event.isComposing || event.inputType === 'insertCompositionText' ||
           event.inputType === 'deleteCompositionText' ||
           event.inputType === 'insertFromComposition';
  }

  edit(event) {
    switch (event.inputType) {
      case 'insertText':
      case 'insertReplacementText':
      case 'insertFromPaste':
      case 'insertFromDrop':
        this.typeText(event.data ??
                      (event.dataTransfer ? event.dataTransfer.getData('text/plain') : ''));
        break;
      // An on-screen keyboard's keys that have no key event of their own.
      case 'insertLineBreak':
      case 'insertParagraph':
        if (this.accepting()) this.send('Enter', 0);
        break;
      case 'deleteContentBackward':
        if (this.accepting()) this.send('Backspace', 0);
        break;
      case 'deleteContentForward':
        if (this.accepting()) this.send('Delete', 0);
        break;
    }
  }

  // Text types its characters as keys; the line editor takes what fits and beeps at the rest.
  typeText(text) {
    if (!this.accepting()) return;
    for (const character of text.replace(/\r\n?/g, '\n')) this.send(character, kText);
  }

  // A page button's key: a key's name, with Ctrl where the button says so, or a character.
  press(button) {
    if (!this.accepting()) return;
    if (button.dataset.text !== undefined) {
      this.send(button.dataset.text, kText);
    } else {
      this.send(button.dataset.key, button.dataset.ctrl !== undefined ? kCtrl : 0);
    }
  }
}
