// The driver's start-up: the port it is given can be taken by another
// process before the driver binds it, and the tests must not fail for that.
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { startDriver } from './webdriver.mjs';

test('a driver that cannot bind its port is started again on another', async () => {
  const folder = mkdtempSync(join(tmpdir(), 'morvek-driver-'));
  try {
    // A stand-in driver: its first start fails as a taken port makes the
    // real one fail; its second answers /status on the port it was given.
    const firstStart = join(folder, 'first-start');
    const fake = join(folder, 'WebKitWebDriver');
    writeFileSync(
      fake,
      `#!${process.execPath}
const { existsSync, writeFileSync } = require('node:fs');
if (!existsSync(${JSON.stringify(firstStart)})) {
  writeFileSync(${JSON.stringify(firstStart)}, '');
  console.error('Failed to start server: Address already in use');
  process.exit(1);
}
const port = Number(process.argv.find((arg) => arg.startsWith('--port=')).slice(7));
require('node:http')
  .createServer((request, response) => {
    response.setHeader('content-type', 'application/json');
    response.end(JSON.stringify({ value: { ready: true } }));
  })
  .listen(port, '127.0.0.1');
`,
    );
    chmodSync(fake, 0o755);
    const driver = await startDriver({ ...process.env, PATH: `${folder}:${process.env.PATH}` });
    await driver.stop();
    assert.ok(existsSync(firstStart), 'the first start did not run');
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
});
