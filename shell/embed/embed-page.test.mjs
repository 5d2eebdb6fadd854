// The build step's own pieces: which inline scripts a page's policy must
// allow, the policy's hash form, and the perfect hash the shell looks up.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { hashSource, inlineScripts } from './embed-page.mjs';
import { buildPerfectHash, keyHash } from './perfect-hash.mjs';

test('inline scripts are the bodies of script elements without src', () => {
  const cases = [
    ['<script>a()</script>', ['a()']],
    ['<SCRIPT type="module">b()</SCRIPT >', ['b()']],
    ['<script src="/x.js"></script>', []],
    ['<script type="module" crossorigin src="/x.js"></script>', []],
    ['<script>\n      c();\n    </script><script>d</script>', ['\n      c();\n    ', 'd']],
    ['<script data-src="y">e</script>', ['e']],
    ['<scripts>f</scripts><noscript>g</noscript>', []],
  ];
  for (const [html, expected] of cases) assert.deepEqual(inlineScripts(html), expected, html);
});

test('a hash source is the quoted Base64 SHA-256 digest', () => {
  assert.equal(hashSource(Buffer.from('')), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  assert.equal(hashSource(Buffer.from('abc')).length, 53);
});

test('every key gets a slot of its own that the lookup finds', () => {
  for (const count of [1, 2, 29, 300]) {
    const keys = Array.from({ length: count }, (_, i) => `/assets/file-${i}-${(i * 7919) % 1000}.js`);
    const { seeds, slots } = buildPerfectHash(keys);
    assert.equal(slots.filter((s) => s >= 0).length, count);
    keys.forEach((key, i) => {
      const bucket = keyHash(0, key) % seeds.length;
      assert.equal(slots[keyHash(seeds[bucket], key) % slots.length], i, key);
    });
  }
  assert.throws(() => buildPerfectHash(['/a', '/a']), /duplicate/);
  assert.deepEqual(buildPerfectHash([]), { seeds: [], slots: [] });
});
