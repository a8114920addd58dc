// Settings module. For now it holds the version comparison that the boot
// sequence's update prompt uses; the settings page itself (route
// "settings") is registered once it is part of the client.

// 1 when version text a is newer than b, -1 when older, 0 when equal. Parts
// are compared as decimal numbers, so "2.2.10" is newer than "2.2.9"; a
// missing part counts 0, and so does a part that does not start with digits.
export function cmpVersion(a, b) {
  const parts = (v) => String(v ?? '').split('.').map((p) => {
    const digits = /^\d+/.exec(p);
    return digits ? parseInt(digits[0], 10) : 0;
  });
  const pa = parts(a), pb = parts(b);
  for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
    const x = pa[i] ?? 0, y = pb[i] ?? 0;
    if (x !== y) return x > y ? 1 : -1;
  }
  return 0;
}
