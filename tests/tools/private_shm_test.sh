#!/bin/bash
# tools/private-shm as root: a /dev/shm of the command's own where unshare can make the mounts
# private; where it cannot (as in a plain chroot, here an unshare that fails as it does there),
# the command as it is, its output and exit code kept, one line on stderr, and no second try
# by a command that runs private-shm again (as bench/run does).
set -u
tool=$1
[ "$(id -u)" = 0 ] || exit 77
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

if unshare --mount --propagation private -- true 2>/dev/null; then
    out=$(env -u TRELVO_PRIVATE_SHM "$tool" sh -c 'echo "$TRELVO_PRIVATE_SHM"; grep -c "^trelvo-shm /dev/shm " /proc/self/mounts; exit 3' 2>"$scratch/err")
    code=$?
    [ "$code" = 3 ] || fail "private: exit code $code, not the command's 3"
    [ "$out" = "$(printf '1\n1')" ] || fail "private: no /dev/shm of its own: $out"
    [ ! -s "$scratch/err" ] || fail "private: said $(cat "$scratch/err")"
else
    echo "the private case is not tried: unshare cannot make the mounts private here (a plain chroot)"
fi

mkdir "$scratch/bin"
printf '#!/bin/sh\necho "unshare: cannot change root filesystem propagation: Invalid argument" >&2\nexit 1\n' \
    >"$scratch/bin/unshare"
chmod +x "$scratch/bin/unshare"
out=$(env -u TRELVO_PRIVATE_SHM PATH="$scratch/bin:$PATH" "$tool" "$tool" sh -c 'echo "ran ${TRELVO_PRIVATE_SHM:-with no word}"; exit 3' 2>"$scratch/err")
code=$?
[ "$code" = 3 ] || fail "fallback: exit code $code, not the command's 3"
[ "$out" = "ran none" ] || fail "fallback: the command said '$out'"
lines=$(wc -l <"$scratch/err")
[ "$lines" = 1 ] && grep -q "^private-shm: " "$scratch/err" ||
    fail "fallback: stderr was not one line of the tool's: $(cat "$scratch/err")"
exit $((failures > 0))
