// A link from About opens in the user's default browser, and that browser
// starts with the environment the application itself was given: nothing
// the application tunes for itself or for its web view reaches the
// programs it starts for the user.
import assert from 'node:assert/strict';
import { chmodSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { makeHome, openApp, waitForPage, webProcessOf, writtenText } from './app.mjs';
import { agree, clickCentred, elementAt, waitForElement } from './page.mjs';

// The allocator settings a program inherits, and what the test starts the
// application with: one tunable of its own (the library's default value,
// so nothing changes), and no Malloc.
const GIVEN = { GLIBC_TUNABLES: 'glibc.malloc.tcache_count=7' };
const WATCHED = ['Malloc', 'GLIBC_TUNABLES'];

// Makes a small script the default handler of http and https addresses in
// `home` (through the XDG files the system's launcher reads there); the
// script writes the address it was given and its own environment beside
// itself. Answers where it writes them.
function installRecordingBrowser(home) {
  const folder = join(home, 'browser');
  mkdirSync(folder);
  const script = join(folder, 'record');
  writeFileSync(
    script,
    `#!/bin/sh
cat /proc/$$/environ > "${folder}/environ.part"
printf '%s' "$1" > "${folder}/uri"
mv "${folder}/environ.part" "${folder}/environ"
`,
  );
  chmodSync(script, 0o755);
  const applications = join(home, '.local', 'share', 'applications');
  mkdirSync(applications, { recursive: true });
  writeFileSync(
    join(applications, 'morvek-test-browser.desktop'),
    `[Desktop Entry]
Type=Application
Name=Recording browser
Exec=${script} %u
MimeType=x-scheme-handler/http;x-scheme-handler/https;
`,
  );
  mkdirSync(join(home, '.config'), { recursive: true });
  writeFileSync(
    join(home, '.config', 'mimeapps.list'),
    `[Default Applications]
x-scheme-handler/http=morvek-test-browser.desktop
x-scheme-handler/https=morvek-test-browser.desktop
`,
  );
  return { environ: join(folder, 'environ'), uri: join(folder, 'uri') };
}

describe('links to the web', () => {
  let scratch;
  let app;
  let recorded;

  before(async () => {
    scratch = makeHome();
    recorded = installRecordingBrowser(scratch.home);
    app = await openApp(scratch.home, { env: GIVEN });
    await waitForPage(app.session);
    await agree(app.session);
  });

  after(async () => {
    await app?.close();
    scratch?.remove();
  });

  test('a link from About opens in the default browser with the environment the user gave', async () => {
    const { session } = app;
    await session.click(
      await waitForElement(session, 'the Settings link', `//nav//a[normalize-space()='Settings']`),
    );
    await session.click(
      await waitForElement(session, 'the About tab', `//*[@role='tab'][normalize-space()='About']`),
    );
    const link = `//a[normalize-space()='Documentation']`;
    await clickCentred(session, 'the Documentation link', link);
    const href = await session.execute(`return ${elementAt(link)}.href;`);

    const environ = (
      await writtenText(recorded.environ, `${recorded.environ} was not written`)
    ).split('\0');
    // The application did change them, for its web process.
    const web = readFileSync(`/proc/${webProcessOf(scratch.home)}/environ`, 'utf8').split('\0');
    assert.ok(web.includes('Malloc=1'), 'the web process has no Malloc=1');
    assert.equal(readFileSync(recorded.uri, 'utf8'), href);
    for (const name of WATCHED) {
      const seen = environ.filter((entry) => entry.startsWith(`${name}=`));
      const given = GIVEN[name];
      assert.deepEqual(seen, given === undefined ? [] : [`${name}=${given}`], name);
    }
  });
});
