#!/bin/sh
# Runs a test command as an unprivileged user. Faults made with file
# permissions (a folder that cannot be listed or emptied) do not stop root,
# so when the suite runs as root those tests run here once more as nobody.
# As any other user they already ran in the main pass: skip (code 77).
if [ "$(id -u)" != 0 ]; then
  echo "not root: these tests ran in the main pass"
  exit 77
fi
if ! command -v setpriv >/dev/null 2>&1; then
  echo "setpriv is missing"
  exit 77
fi
as_nobody="setpriv --reuid=65534 --regid=65534 --clear-groups"
if ! $as_nobody test -x "$1"; then
  echo "nobody cannot reach $1"
  exit 77
fi
# A private TMPDIR of root's is closed to nobody; /tmp is open to all.
exec $as_nobody env TMPDIR=/tmp "$@"
