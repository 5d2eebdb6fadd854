// Hash-and-displace perfect hashing over path keys. The shell computes the
// same hash (shell/asset_table.h): a key's bucket is hash(0, key) % buckets,
// and its slot is hash(seeds[bucket], key) % slots. Every key gets its own
// slot; a lookup compares the key found there, so absent keys are refused.

const encoder = new TextEncoder();

// FNV-1a over the key's UTF-8 bytes, started from the seed, then the
// MurmurHash3 finaliser so that nearby seeds give unrelated slots.
export function keyHash(seed, key) {
  let h = (0x811c9dc5 ^ seed) >>> 0;
  for (const byte of encoder.encode(key)) {
    h = (h ^ byte) >>> 0;
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  h ^= h >>> 16;
  h = Math.imul(h, 0x85ebca6b) >>> 0;
  h ^= h >>> 13;
  h = Math.imul(h, 0xc2b2ae35) >>> 0;
  h ^= h >>> 16;
  return h >>> 0;
}

// slots[i] is the index of the key placed in slot i, or -1.
export function buildPerfectHash(keys) {
  if (new Set(keys).size !== keys.length) throw new Error('duplicate keys');
  if (keys.length === 0) return { seeds: [], slots: [] };
  const slotCount = keys.length + Math.ceil(keys.length / 4);
  const bucketCount = Math.max(1, Math.ceil(keys.length / 3));
  const buckets = Array.from({ length: bucketCount }, () => []);
  keys.forEach((key, i) => buckets[keyHash(0, key) % bucketCount].push(i));
  const order = buckets.map((members, b) => b).sort((a, b) => buckets[b].length - buckets[a].length);
  const slots = new Array(slotCount).fill(-1);
  const seeds = new Array(bucketCount).fill(0);
  for (const b of order) {
    const members = buckets[b];
    if (members.length === 0) continue;
    let placed = false;
    for (let seed = 1; seed < 10_000_000 && !placed; seed++) {
      const wanted = members.map((i) => keyHash(seed, keys[i]) % slotCount);
      if (new Set(wanted).size !== wanted.length) continue;
      if (wanted.some((s) => slots[s] !== -1)) continue;
      wanted.forEach((s, j) => (slots[s] = members[j]));
      seeds[b] = seed;
      placed = true;
    }
    if (!placed) throw new Error('no perfect hash found');
  }
  return { seeds, slots };
}
