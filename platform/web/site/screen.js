// The trainer's 80x25 screen on the page: its rows as text, the cursor drawn over them, the
// text field that holds the line being edited (so a screen reader reads it with its caret),
// and a live region that speaks each line the trainer writes, once, as it is written.

const kRows = 25;
const kColumns = 80;
const kCursorLooks = ['hidden', 'underline', 'half'];  // CursorLook's order
const kBellMs = 200;
// Blinking text keeps one phase across the screen, as the PC's does: this long a cycle.
const kTextBlinkMs = 1880;

export class Screen {
  constructor({ screen, rows, cursor, field, said }) {
    Object.assign(this, { screen, cursor, field, said });
    this.rows = [];
    for (let row = 0; row < kRows; ++row) {
      const element = document.createElement('div');
      element.className = 'row';
      element.textContent = ' '.repeat(kColumns);
      rows.appendChild(element);
      this.rows.push(element);
    }
    this.row = 1;
    this.column = 1;
    this.look = 'hidden';
    this.spoken = new Array(kRows).fill('');
    this.echoRow = 0;      // the row a key was typed on while a line was read
    this.lineDone = true;  // Enter has ended the line read last: the next prompt is news
    this.composing = false;
    this.bellTimer = 0;
    this.cursorPhase = false;
    document.addEventListener('visibilitychange', () => {
      screen.classList.toggle('paused', document.hidden);
    });
  }

  textOf(row) { return this.rows[row - 1].textContent.trimEnd(); }

  showRow(row, html) {
    const element = this.rows[row - 1];
    element.innerHTML = html;
    if (html.includes(' k"')) {
      element.style.setProperty('--blink-delay',
                                -(document.timeline.currentTime % kTextBlinkMs) + 'ms');
    }
    if (row === this.row) this.showLine();
  }

  showCursor(row, column, look) {
    this.row = row;
    this.column = column;
    this.look = kCursorLooks[look];
    this.drawCursor();
    this.showLine();
  }

  drawCursor() {
    // A new animation name starts the blink again: a cursor that has just moved shows at once.
    this.cursorPhase = !this.cursorPhase;
    this.cursor.className = 'cursor ' + this.look + (this.cursorPhase ? ' a' : ' b');
    this.cursor.dataset.row = this.row;
    this.cursor.dataset.column = this.column;
    this.cursor.style.top = (this.row - 1) + 'em';
    this.cursor.style.left = 'calc(' + (this.column - 1) + ' * var(--cell-width))';
  }

  // While a line is read the field holds its row, with the caret at the cursor.
  showLine() {
    if (this.composing) return;
    const reading = this.look !== 'hidden';
    const text = reading ? this.textOf(this.row).padEnd(this.column - 1) : '';
    if (this.field.value !== text) this.field.value = text;
    if (reading && document.activeElement === this.field) {
      this.field.setSelectionRange(this.column - 1, this.column - 1);
    }
  }

  setComposing(composing) {
    this.composing = composing;
    if (!composing) this.showLine();
  }

  ringBell() {
    this.screen.classList.add('bell');
    clearTimeout(this.bellTimer);
    this.bellTimer = setTimeout(() => this.screen.classList.remove('bell'), kBellMs);
  }

  // A key went to the trainer: what it does to the line being read is the user's own echo,
  // which the field already holds; Enter ends the line, and what follows is the trainer's.
  typed(isEnter) {
    this.echoRow = this.look !== 'hidden' && !isEnter ? this.row : 0;
    if (isEnter) this.lineDone = true;
  }

  // Speaks what the trainer has written since the last time: each row that changed, by its
  // new part where it grew, whole where it was rewritten; and a new line's prompt, even where
  // it stands as it stood before.
  speakNew() {
    const lines = [];
    let promptSaid = false;
    for (let row = 1; row <= kRows; ++row) {
      const text = this.textOf(row);
      const before = this.spoken[row - 1];
      if (text === before) continue;
      this.spoken[row - 1] = text;
      if (row === this.echoRow || text === '') continue;
      lines.push(text.startsWith(before) && before !== '' ? text.slice(before.length).trim()
                                                          : text.trim());
      promptSaid ||= row === this.row;
    }
    if (this.lineDone && this.look !== 'hidden') {
      this.lineDone = false;
      if (!promptSaid) lines.push(this.textOf(this.row).slice(0, this.column - 1).trim());
    }
    this.echoRow = 0;
    const news = lines.filter((line) => line !== '');
    if (news.length === 0) return;
    const block = document.createElement('div');
    for (const line of news) {
      const paragraph = document.createElement('p');
      paragraph.textContent = line;
      block.appendChild(paragraph);
    }
    this.said.replaceChildren(block);
  }

  // The program has ended: its last words are spoken, and the cursor stays where the
  // hand-back left it, as a terminal's does.
  ended() {
    this.speakNew();
    this.look = 'underline';
    this.drawCursor();
    this.cursor.classList.add('steady');
    this.field.value = '';
  }
}
