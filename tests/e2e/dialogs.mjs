// Answering the application's native file dialogs as a person would, with
// the keyboard. The dialogs are GTK's own windows, out of WebDriver's reach:
// xdotool finds one by its title in the virtual display, gives it the focus
// and types into it. There is no window manager there, so the focus is set
// directly rather than asked for.
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { setTimeout as sleep } from 'node:timers/promises';

const run = promisify(execFile);

async function xdotool(...args) {
  const { stdout } = await run('xdotool', args);
  return stdout.trim();
}

// The window ids whose title is exactly `title` (none: an empty list).
async function windowsTitled(title) {
  const pattern = `^${title.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`;
  try {
    const found = await xdotool('search', '--onlyvisible', '--name', pattern);
    return found === '' ? [] : found.split('\n');
  } catch {
    // xdotool exits with 1 when nothing matches.
    return [];
  }
}

// The titles of the windows shown, for a failure's message.
async function shownTitles() {
  try {
    const ids = (await xdotool('search', '--onlyvisible', '--name', '.')).split('\n');
    const titles = [];
    for (const id of ids) titles.push(await xdotool('getwindowname', id).catch(() => '?'));
    return titles.map((t) => JSON.stringify(t)).join(', ');
  } catch {
    return 'none';
  }
}

async function waitForDialog(title, limitMs = 20_000) {
  const deadline = Date.now() + limitMs;
  for (;;) {
    const [found] = await windowsTitled(title);
    if (found !== undefined) return found;
    if (Date.now() > deadline) throw new Error(`no dialog titled "${title}" opened`);
    await sleep(100);
  }
}

async function closedWithin(title, limitMs) {
  const deadline = Date.now() + limitMs;
  while ((await windowsTitled(title)).length > 0) {
    if (Date.now() > deadline) return false;
    await sleep(100);
  }
  return true;
}

// Types `path` over whatever the focused field of the dialog holds and
// presses Enter. A key pressed while the chooser is still swapping its
// widgets (the location field appearing) can be lost, which leaves a wrong
// path and the dialog open: the path is then typed again, whole.
async function answer(title, path, { openLocation }) {
  const dialog = await waitForDialog(title);
  for (let attempt = 1; ; attempt += 1) {
    await xdotool('windowfocus', '--sync', dialog);
    if (openLocation && attempt === 1) {
      await xdotool('type', '/');
      await sleep(300);
    }
    await xdotool('key', '--clearmodifiers', 'ctrl+a');
    await xdotool('type', '--delay', '15', path);
    // The chooser completes a typed name a moment later (the name of a file
    // that exists opens its completion list); a Return pressed before that
    // is taken by the completion, not by the dialog.
    await sleep(500);
    await xdotool('key', 'Return');
    if (await closedWithin(title, 5_000)) return;
    if (attempt === 3) {
      throw new Error(
        `the dialog titled "${title}" did not take ${path}; windows shown: ${await shownTitles()}`,
      );
    }
  }
}

// Chooses `path` (absolute) in the open dialog: a typed "/" opens the file
// chooser's location field, which takes the whole path.
export function answerOpenDialog(path, title = 'Open') {
  return answer(title, path, { openLocation: true });
}

// Saves to `path` (absolute), in place of the name the dialog suggests.
export function answerSaveDialog(title, path) {
  return answer(title, path, { openLocation: false });
}
