// Start-up shared by the benchmarks that drive the application's own window:
// where the release build is, running the script again inside a virtual
// display with a session bus of its own, and refusing to start when a
// program it needs is not built.
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join, resolve } from 'node:path';

export const root = resolve(import.meta.dirname, '..');
export const build = join(root, 'build', 'release');

// The window needs a display and the application a session bus: the script
// runs itself again inside a virtual display of a fixed size, with a bus of
// its own, whatever display it was started from. Returns only in the copy
// that runs inside; the outer one exits with the inner one's status.
export function runInVirtualDisplay() {
  if (process.env.MORVEK_BENCH_DISPLAY !== undefined) return;
  const env = { ...process.env, MORVEK_BENCH_DISPLAY: '1', NO_AT_BRIDGE: '1' };
  // The web view's processes refuse to sandbox themselves under root.
  if (process.getuid?.() === 0) env.WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS = '1';
  const display = ['-a', '-s', '-screen 0 1920x1080x24'];
  const child = spawnSync(
    'xvfb-run',
    [...display, 'dbus-run-session', '--', process.execPath, ...process.argv.slice(1)],
    {
      env,
      stdio: ['ignore', 'pipe', 'pipe'],
      encoding: 'utf8',
      maxBuffer: 64 << 20,
    },
  );
  // The private session bus reports the services it starts: noise.
  const noise = ['Failed to set fd limit', 'dbus-daemon[', 'SpiRegistry daemon'];
  const kept = (text) =>
    (text ?? '')
      .split('\n')
      .filter((line) => !noise.some((n) => line.includes(n)))
      .join('\n');
  process.stdout.write(kept(child.stdout));
  process.stderr.write(kept(child.stderr));
  process.exit(child.status ?? 1);
}

// The application and the given data writer, or a message and exit.
export function requireBuilt(writerName, writer) {
  for (const [what, file] of [
    ['the application', join(build, 'app', 'morvek')],
    [writerName, writer],
  ]) {
    if (!existsSync(file)) {
      console.error(`${what} is not built (${file}): cmake --build --preset release`);
      process.exit(1);
    }
  }
}

// The middle value; of an even count, the upper of the two middle ones.
export const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

// A figure in whole milliseconds, right-aligned for the tables; '-' when none was taken.
export const milliseconds = (value, width = 4) =>
  (Number.isFinite(value) ? value.toFixed(0) : '-').padStart(width);

// " <version>" of the web view the window uses, or '' where it cannot be read:
// the version is only a label.
export function webkitLabel() {
  try {
    return ` ${execFileSync('pkg-config', ['--modversion', 'webkit2gtk-4.1'], { encoding: 'utf8' }).trim()}`;
  } catch {
    return '';
  }
}

// In-page helpers, as script text for the rounds: `until(check, what, limit)`
// resolves with the time at which `check` first holds after a change of the
// document (or rejects after `limit` ms naming `what`), `frame()` with the
// time of the next frame after it: its animation callback, then a task.
export function pageWaits(subject, limitMs = 30000) {
  return `
  const until = (check, what = ${JSON.stringify(subject)}, limit = ${limitMs}) =>
    new Promise((resolve, reject) => {
      if (check()) return resolve(performance.now());
      const timer = setTimeout(() => {
        observer.disconnect();
        reject(new Error(what + ' did not get there within ' + limit + ' ms'));
      }, limit);
      const observer = new MutationObserver(() => {
        if (!check()) return;
        const at = performance.now();
        observer.disconnect();
        clearTimeout(timer);
        resolve(at);
      });
      observer.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
    });
  const frame = () =>
    new Promise((resolve) => requestAnimationFrame(() => setTimeout(() => resolve(performance.now()), 0)));
`;
}
