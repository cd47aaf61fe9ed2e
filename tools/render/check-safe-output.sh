#!/usr/bin/env bash
# The renderer never destroys what it reads: an output that is the input (by the same path, a
# symbolic link or a hard link) is refused with a message and a non-zero exit, the input left
# byte-identical; a good render replaces OUT in one step, leaving no partial file behind.
set -uo pipefail
render="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
export BRIMSTACK3_PRESET_DIR="$work/presets"
failures=0
check() { if eval "$2"; then echo "ok: $1"; else echo "FAIL: $1"; failures=$((failures + 1)); fi; }

"$render" > /dev/null && mv demo.wav take.wav || { echo "FAIL: cannot render the demo"; exit 1; }
before="$(sha256sum take.wav | cut -d' ' -f1)"
ln -s take.wav link.wav
ln take.wav hard.wav
mkdir sub

for out in take.wav ./take.wav sub/../take.wav "$work/take.wav" link.wav hard.wav; do
    "$render" take.wav "$out" > out.log 2> err.log
    status=$?
    check "refuses take.wav -> $out" "[ $status -ne 0 ] && grep -q 'same file as the input' err.log"
done
"$render" link.wav take.wav > out.log 2> err.log
check "refuses link.wav -> take.wav" "[ $? -ne 0 ]"
check "the input is untouched" "[ \"\$(sha256sum take.wav | cut -d' ' -f1)\" = '$before' ]"

# A good render over an existing file: a new file takes OUT's place whole, nothing else is left.
cp take.wav out.wav
old_inode="$(stat -c %i out.wav)"
"$render" take.wav out.wav --set driveKnob=0.5 > out.log 2>&1
check "renders over an existing OUT" "[ $? -eq 0 ] && [ \"\$(stat -c %i out.wav)\" != '$old_inode' ]"
check "no partial files left" "[ -z \"\$(ls -A | grep '\\.part-')\" ]"

# A render that cannot write leaves the existing OUT as it was.
mkdir locked && cp take.wav locked/out.wav && chmod 555 locked
if [ "$(id -u)" -ne 0 ]; then
    "$render" take.wav locked/out.wav > out.log 2> err.log
    check "an unwritable folder fails cleanly" "[ $? -ne 0 ] && cmp -s take.wav locked/out.wav"
fi
"$render" take.wav nowhere/out.wav > out.log 2> err.log
check "a missing folder fails with a message" "[ $? -ne 0 ] && grep -q 'cannot write' err.log"
chmod 755 locked

[ "$failures" -eq 0 ] && echo "all safe-output checks passed" || exit 1
