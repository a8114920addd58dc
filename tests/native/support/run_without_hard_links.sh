#!/bin/sh
# Runs the tests named by the filter with VELMOR_NO_HARDLINK_DIR set to a
# freshly made exFAT file system (a loop device mounted through FUSE), which,
# like FAT, has no hard links. Needs root, a free loop device and /dev/fuse;
# where any is missing the tests are skipped (code 77).
#   run_without_hard_links.sh <test executable> --gtest_filter=...
set -u
skip() { echo "skipped: $1"; exit 77; }
[ "$(id -u)" = 0 ] || skip "not root"
[ -c /dev/fuse ] || skip "no /dev/fuse"
for tool in mkfs.exfat mount.exfat-fuse losetup; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is missing"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/velmor-exfat-XXXXXX") || exit 1
device=""
cleanup() {
  if mountpoint -q "$work/mnt" 2>/dev/null; then
    umount "$work/mnt" 2>/dev/null || umount -l "$work/mnt"
  fi
  [ -n "$device" ] && losetup -d "$device" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

mkdir "$work/mnt"
truncate -s 64M "$work/image" && mkfs.exfat "$work/image" >/dev/null 2>&1 || skip "mkfs.exfat failed"
device=$(losetup -f --show "$work/image" 2>/dev/null) || skip "no free loop device"
mount.exfat-fuse "$device" "$work/mnt" >/dev/null 2>&1 || skip "the exFAT image cannot be mounted"

out="$work/output"
VELMOR_NO_HARDLINK_DIR="$work/mnt" "$@" >"$out" 2>&1
status=$?
cat "$out"
[ "$status" = 0 ] || exit "$status"
# The cases must have run, not skipped themselves.
if grep -q '^\[  SKIPPED \]' "$out" || ! grep -q '^\[       OK \]' "$out"; then
  echo "the tests did not run on the exFAT folder"
  exit 1
fi
exit 0
