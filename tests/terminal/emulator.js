#!/usr/bin/env node
// A headless xterm that end-to-end tests read a full-screen program's screen through. It speaks
// JSON lines: one request a line on stdin, one answer a line on stdout, in order.
//
//   node emulator.js --rows R --cols C
//
//   {"op":"write","data":BASE64}      the pty's bytes; answered once the screen shows them:
//                                     {"ok":true} plus "reply":BASE64 when the terminal answered
//                                     a query (device status, cursor position) that the program
//                                     should read back from its terminal
//   {"op":"resize","rows":R,"cols":C} {"ok":true}
//   {"op":"screen"}                   {"lines":[...],"alternate":bool,"cursorVisible":bool,
//                                      "cursor":[row,col],"rows":R,"cols":C}
//   {"op":"colors","row":N}           {"runs":[{"text","fg","bg","bold","dim","italic",
//                                      "underline","inverse"}...]}: the row's cells in runs of
//                                     equal attributes; a colour is "default", a palette index
//                                     ("0".."255") or "#rrggbb"; inverse cells keep their own
//                                     colours (not swapped)
//
// A request that cannot be served is answered {"error":"..."}.
'use strict';

const readline = require('node:readline');
const { Terminal } = require('@xterm/headless');

function option(name, fallback) {
  const at = process.argv.indexOf(name);
  if (at < 0 || at + 1 >= process.argv.length) return fallback;
  const value = Number.parseInt(process.argv[at + 1], 10);
  if (!Number.isInteger(value) || value <= 0) {
    process.stderr.write(`emulator: ${name} needs a positive number\n`);
    process.exit(2);
  }
  return value;
}

const terminal = new Terminal({
  rows: option('--rows', 24),
  cols: option('--cols', 80),
  scrollback: 0,
  allowProposedApi: true,
});

// The modes the program set, followed here as well as by the terminal: xterm keeps no public
// record of the cursor's visibility, and the two views of the alternate screen are checked against
// each other on every `screen`.
const tracked = { cursorVisible: true, alternate: false };
const ALTERNATE_MODES = new Set([47, 1047, 1049]);
function decPrivateMode(set) {
  return (params) => {
    for (const param of params) {
      if (param === 25) tracked.cursorVisible = set;
      else if (ALTERNATE_MODES.has(param)) tracked.alternate = set;
    }
    return false;  // the terminal's own handling still runs
  };
}
terminal.parser.registerCsiHandler({ prefix: '?', final: 'h' }, decPrivateMode(true));
terminal.parser.registerCsiHandler({ prefix: '?', final: 'l' }, decPrivateMode(false));
// A full reset (RIS) and a soft one (DECSTR) both show the cursor; RIS also leaves the
// alternate screen.
terminal.parser.registerEscHandler({ final: 'c' }, () => {
  tracked.cursorVisible = true;
  tracked.alternate = false;
  return false;
});
terminal.parser.registerCsiHandler({ intermediates: '!', final: 'p' }, () => {
  tracked.cursorVisible = true;
  return false;
});

// What the terminal answers to queries, collected until the write that asked is answered.
let replies = [];
terminal.onData((data) => replies.push(Buffer.from(data, 'utf8')));
terminal.onBinary((data) => replies.push(Buffer.from(data, 'binary')));

function write(request) {
  if (typeof request.data !== 'string') throw new Error('write needs "data" (base64)');
  const bytes = Buffer.from(request.data, 'base64');
  return new Promise((resolve) => {
    terminal.write(bytes, () => {
      const answer = { ok: true };
      if (replies.length > 0) {
        answer.reply = Buffer.concat(replies).toString('base64');
        replies = [];
      }
      resolve(answer);
    });
  });
}

function size(request) {
  const rows = request.rows;
  const cols = request.cols;
  if (!Number.isInteger(rows) || !Number.isInteger(cols) || rows <= 0 || cols <= 0) {
    throw new Error('resize needs positive whole "rows" and "cols"');
  }
  return { rows, cols };
}

function screen() {
  const buffer = terminal.buffer.active;
  const lines = [];
  for (let row = 0; row < terminal.rows; ++row) {
    const line = buffer.getLine(buffer.viewportY + row);
    lines.push(line ? line.translateToString(true) : '');
  }
  const alternate = buffer.type === 'alternate';
  const answer = {
    lines,
    alternate,
    cursorVisible: tracked.cursorVisible,
    cursor: [buffer.cursorY, buffer.cursorX],
    rows: terminal.rows,
    cols: terminal.cols,
  };
  const disagreements = [];
  if (tracked.alternate !== alternate) {
    disagreements.push(`alternate screen: followed ${tracked.alternate}, buffer ${buffer.type}`);
  }
  // Not public: checked where this version of xterm has it.
  const hidden = terminal._core?.coreService?.isCursorHidden;
  if (typeof hidden === 'boolean' && hidden === tracked.cursorVisible) {
    disagreements.push(`cursor: followed ${tracked.cursorVisible ? 'visible' : 'hidden'}, ` +
                       `terminal ${hidden ? 'hidden' : 'visible'}`);
  }
  if (disagreements.length > 0) answer.disagreements = disagreements;
  return answer;
}

function color(value, isDefault, isRgb) {
  if (isDefault) return 'default';
  if (isRgb) return '#' + value.toString(16).padStart(6, '0');
  return String(value);
}

function colors(request) {
  const row = request.row;
  if (!Number.isInteger(row) || row < 0 || row >= terminal.rows) {
    throw new Error(`colors needs a "row" from 0 to ${terminal.rows - 1}`);
  }
  const buffer = terminal.buffer.active;
  const line = buffer.getLine(buffer.viewportY + row);
  const runs = [];
  if (!line) return { runs };
  const cell = buffer.getNullCell();
  let run = null;
  for (let x = 0; x < terminal.cols; ++x) {
    line.getCell(x, cell);
    if (cell.getWidth() === 0) continue;  // the right half of a wide character
    const attributes = {
      fg: color(cell.getFgColor(), cell.isFgDefault(), cell.isFgRGB()),
      bg: color(cell.getBgColor(), cell.isBgDefault(), cell.isBgRGB()),
      bold: cell.isBold() !== 0,
      dim: cell.isDim() !== 0,
      italic: cell.isItalic() !== 0,
      underline: cell.isUnderline() !== 0,
      inverse: cell.isInverse() !== 0,
    };
    const text = cell.getChars() || ' ';
    if (run && Object.keys(attributes).every((key) => run[key] === attributes[key])) {
      run.text += text;
    } else {
      run = { text, ...attributes };
      runs.push(run);
    }
  }
  // Blank cells at the end of the line with default attributes carry nothing.
  const last = runs[runs.length - 1];
  if (last && last.fg === 'default' && last.bg === 'default' && !last.inverse &&
      !last.underline) {
    last.text = last.text.replace(/ +$/, '');
    if (last.text === '') runs.pop();
  }
  return { runs };
}

async function serve(request) {
  switch (request.op) {
    case 'write':
      return write(request);
    case 'resize': {
      const { rows, cols } = size(request);
      terminal.resize(cols, rows);
      return { ok: true };
    }
    case 'screen':
      return screen();
    case 'colors':
      return colors(request);
    default:
      throw new Error(`unknown op ${JSON.stringify(request.op)}`);
  }
}

// Requests are served one after another: a write's answer waits for the terminal, and what
// follows it must see the screen that write made.
let queue = Promise.resolve();
const input = readline.createInterface({ input: process.stdin, crlfDelay: Infinity });
input.on('line', (line) => {
  queue = queue.then(async () => {
    let answer;
    try {
      answer = await serve(JSON.parse(line));
    } catch (error) {
      answer = { error: String(error && error.message ? error.message : error) };
    }
    process.stdout.write(JSON.stringify(answer) + '\n');
  });
});
input.on('close', () => {
  queue.then(() => process.exit(0));
});
