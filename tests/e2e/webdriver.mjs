// A small WebDriver client for WebKitWebDriver, on Node's own fetch. Every
// call carries a time limit: a session whose application cannot start makes
// the driver hang instead of failing, and a test must fail instead.
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';
import { setTimeout as sleep } from 'node:timers/promises';

export const CALL_LIMIT_MS = 30_000;

// WebDriver's values for the keys that have no character.
export const KEY = {
  Tab: '\uE004',
  Shift: '\uE008',
  Control: '\uE009',
  Alt: '\uE00A',
  PageUp: '\uE00E',
  PageDown: '\uE00F',
  ArrowLeft: '\uE012',
  ArrowRight: '\uE014',
  ArrowDown: '\uE015',
  Enter: '\uE007',
  Escape: '\uE00C',
  F10: '\uE03A',
};

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function request(base, method, path, body, limitMs = CALL_LIMIT_MS) {
  let response;
  try {
    response = await fetch(`${base}${path}`, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(limitMs),
    });
  } catch (failure) {
    throw new Error(`WebDriver ${method} ${path} did not answer within ${limitMs} ms: ${failure}`);
  }
  const reply = await response.json().catch(() => ({}));
  if (!response.ok) {
    const detail = reply.value ? `${reply.value.error}: ${reply.value.message}` : response.status;
    throw new Error(`WebDriver ${method} ${path} failed: ${detail}`);
  }
  return reply.value;
}

// Starts WebKitWebDriver with the given environment (which the application
// inherits from it) and waits until it answers. The port is free when chosen
// but released before the driver binds it, so another process can take it
// in between: a driver that ends before answering is started again on
// another port.
export async function startDriver(env) {
  for (let attempt = 1; ; attempt += 1) {
    try {
      return await startDriverOnce(env);
    } catch (failure) {
      if (!failure.driverEnded || attempt === 3) throw failure;
    }
  }
}

async function startDriverOnce(env) {
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], {
    env,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  driver.stdout.on('data', (chunk) => (output += chunk));
  driver.stderr.on('data', (chunk) => (output += chunk));
  const base = `http://127.0.0.1:${port}`;
  const deadline = Date.now() + 15_000;
  for (;;) {
    if (driver.exitCode !== null) {
      throw Object.assign(new Error(`WebKitWebDriver ended: ${output}`), { driverEnded: true });
    }
    try {
      await request(base, 'GET', '/status', undefined, 2_000);
      break;
    } catch (failure) {
      if (Date.now() > deadline) {
        driver.kill('SIGKILL');
        throw new Error(`WebKitWebDriver did not start: ${failure}\n${output}`);
      }
      await sleep(100);
    }
  }
  return {
    base,
    output: () => output,
    async stop() {
      if (driver.exitCode !== null) return;
      const ended = new Promise((resolve) => driver.once('exit', resolve));
      driver.kill('SIGTERM');
      const limit = sleep(5_000).then(() => driver.kill('SIGKILL'));
      await Promise.race([ended, limit]);
    },
  };
}

export class Session {
  constructor(base, id) {
    this.base = base;
    this.id = id;
  }

  // The driver starts `binary` with `args`; "--automation" lets the
  // application hand its window to the session.
  static async create(driver, binary, args = ['--automation']) {
    const value = await request(driver.base, 'POST', '/session', {
      capabilities: {
        alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } },
      },
    });
    return new Session(driver.base, value.sessionId);
  }

  call(method, path, body) {
    return request(this.base, method, `/session/${this.id}${path}`, body);
  }

  url() {
    return this.call('GET', '/url');
  }
  title() {
    return this.call('GET', '/title');
  }
  windowRect() {
    return this.call('GET', '/window/rect');
  }
  // A window that draws without the compositor answers a screenshot after
  // its next paint, and a still page has none to come: a mark of one clear
  // pixel comes and goes in the corner until the screenshot is taken.
  async screenshot() {
    await this.execute(
      `const mark = document.createElement('div');
       mark.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none';
       const paints = setInterval(() => {
         if (mark.isConnected) mark.remove();
         else document.documentElement.append(mark);
       }, 20);
       window.__screenshotTaken = () => {
         clearInterval(paints);
         mark.remove();
       };`,
    );
    try {
      return await this.call('GET', '/screenshot');
    } finally {
      // A failed screenshot's own error is the one to report.
      await this.execute(
        `window.__screenshotTaken?.(); delete window.__screenshotTaken;`,
      ).catch(() => {});
    }
  }
  navigate(url) {
    return this.call('POST', '/url', { url });
  }
  execute(script, ...args) {
    return this.call('POST', '/execute/sync', { script, args });
  }
  // The script's last argument is the callback that settles it.
  executeAsync(script, ...args) {
    return this.call('POST', '/execute/async', { script, args });
  }
  async findByXPath(xpath) {
    const found = await this.call('POST', '/element', { using: 'xpath', value: xpath });
    return Object.values(found)[0];
  }
  async findAllByXPath(xpath) {
    const found = await this.call('POST', '/elements', { using: 'xpath', value: xpath });
    return found.map((element) => Object.values(element)[0]);
  }
  click(element) {
    return this.call('POST', `/element/${element}/click`, {});
  }
  // Types into the element as keystrokes, so the page sees real key events.
  type(element, text) {
    return this.call('POST', `/element/${element}/value`, { text });
  }
  close() {
    return request(this.base, 'DELETE', `/session/${this.id}`, undefined, 10_000);
  }

  // Presses each chord in turn, as the keyboard would: its keys go down in
  // order and come up in reverse. A chord is a list of WebDriver key values
  // (KEY.Control, 'g' ...), sent to the element that has the focus.
  async pressKeys(...chords) {
    const actions = [];
    for (const chord of chords) {
      for (const value of chord) actions.push({ type: 'keyDown', value });
      for (const value of [...chord].reverse()) actions.push({ type: 'keyUp', value });
    }
    await this.call('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
    await this.call('DELETE', '/actions');
  }

  // Polls `check` (a script returning a truthy value when done) until it
  // holds, and hands back its value.
  async waitFor(what, script, limitMs = 20_000) {
    const deadline = Date.now() + limitMs;
    let last;
    for (;;) {
      try {
        last = await this.execute(script);
        if (last) return last;
      } catch (failure) {
        last = failure;
      }
      if (Date.now() > deadline) throw new Error(`timed out waiting for ${what} (last: ${last})`);
      await sleep(100);
    }
  }

  // Calls a command through the page bridge and returns the parsed reply.
  async invoke(command, args = {}) {
    const text = await this.executeAsync(
      `const done = arguments[arguments.length - 1];
       window.__MORVEK__.invoke(arguments[0], arguments[1]).then(done, (e) => done('rejected: ' + e));`,
      command,
      JSON.stringify(args),
    );
    return JSON.parse(text);
  }
}
