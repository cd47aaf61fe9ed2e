#!/usr/bin/env bash
# Builds the Debian package, checks it with lintian, installs it where a user's package manager
# would (as root: onto this machine with dpkg; otherwise: unpacked into a throw-away root), checks
# that hosts and programs find everything there, and that removal leaves nothing behind.
#
#   check-package.sh <build folder> <host test executable> <display wrapper>
#
# As root the package is always removed again at the end (also after a failure), and a copy left
# installed by an aborted earlier run is removed first.
set -euo pipefail

build=${1:?usage: check-package.sh <build folder> <host test executable> <display wrapper>}
host_tests=${2:?usage}
with_display=${3:?usage}
package=brimstack3
lv2_uri=urn:quillforge:brimstack3

work=$(mktemp -d /tmp/brimstack3-package-XXXXXX)
root=""          # empty: installed onto this machine
installed=0

# shellcheck disable=SC2317  # run by the trap
cleanup() {
    if [ "$installed" -eq 1 ]; then
        dpkg --purge "$package" > /dev/null 2>&1 || echo "could not remove $package: remove it with dpkg --purge $package"
    fi
    rm -rf "$work"
}
trap cleanup EXIT

fail=0
problem() { echo "FAIL: $*"; fail=1; }

step_start=$(date +%s)
step() { local now; now=$(date +%s); echo "== $* (+$((now - step_start)) s)"; step_start=$now; }

# The package, from the built tree (cpack alone: the tree is built already).
step "package"
(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" > "$work/cpack.log" 2>&1) \
    || { cat "$work/cpack.log"; exit 1; }
deb=$(find "$work/out" -maxdepth 1 -name "${package}_*.deb" | head -n 1)
[ -n "$deb" ] || { cat "$work/cpack.log"; echo "no package was written"; exit 1; }
echo "$(basename "$deb"): $(du -h "$deb" | cut -f1)"
dpkg-deb -f "$deb" Package Version Architecture Depends Suggests

step "lintian"
if command -v lintian > /dev/null; then
    lintian --fail-on error --no-tag-display-limit "$deb" > "$work/lintian.log" 2>&1 || { cat "$work/lintian.log"; problem "lintian reports errors"; }
    grep -E '^[EWI]: ' "$work/lintian.log" || echo "lintian: no tags"
else
    problem "lintian is missing (make deps)"
fi

step "install"
if [ "$(id -u)" -eq 0 ] && [ -z "${BRIMSTACK3_PACKAGE_TEST_UNPACK:-}" ]; then
    status=$(dpkg-query -W -f='${Status}' "$package" 2> /dev/null || true)
    if [ -n "$status" ] && [ "$status" != "unknown ok not-installed" ]; then
        echo "removing $package left installed by an earlier run"
        dpkg --purge "$package" > /dev/null
    fi
    installed=1
    dpkg -i "$deb" > "$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; problem "dpkg -i failed"; exit 1; }
    dpkg -L "$package" | sort > "$work/files"
else
    root="$work/root"
    echo "unpacking into $root instead of installing (not root, or BRIMSTACK3_PACKAGE_TEST_UNPACK set)"
    dpkg-deb -x "$deb" "$root"
    (cd "$root" && find . -mindepth 1 | sed 's|^\.||' | sort) > "$work/files"
fi

for path in /usr/lib/vst3/Brimstack3.vst3/Contents/x86_64-linux/Brimstack3.so \
            /usr/lib/lv2/Brimstack3.lv2/manifest.ttl /usr/lib/lv2/Brimstack3.lv2/libBrimstack3.so \
            /usr/bin/Brimstack3 /usr/bin/brimstack3-render \
            /usr/share/brimstack3/presets/Bass /usr/share/applications/brimstack3.desktop \
            /usr/share/icons/hicolor/256x256/apps/brimstack3.png \
            /usr/share/man/man1/brimstack3-render.1.gz /usr/share/doc/brimstack3/copyright; do
    if ! grep -qx "$path" "$work/files" || [ ! -e "$root$path" ]; then
        problem "not installed: $path"
    fi
done

step "lv2ls"
# Other packages' plug-ins may be there too.
# (Read whole before matching: grep -q leaves early, and a long listing would die of SIGPIPE.)
listed=$(LV2_PATH="$root/usr/lib/lv2" lv2ls)
grep -qx "$lv2_uri" <<< "$listed" || problem "lv2ls does not list $lv2_uri in $root/usr/lib/lv2"
info=$(LV2_PATH="$root/usr/lib/lv2" lv2info "$lv2_uri")
grep -q "file://$root/usr/lib/lv2/Brimstack3.lv2/" <<< "$info" \
    || problem "lv2info does not find the bundle in $root/usr/lib/lv2"

step "brimstack3-render --help"
"$root/usr/bin/brimstack3-render" --help > "$work/help.txt" 2>&1 || problem "brimstack3-render --help failed"
grep -q "^usage: brimstack3-render" "$work/help.txt" || { cat "$work/help.txt"; problem "brimstack3-render --help shows no usage"; }

# A user who never ran it: the first start fills the preset folder from the installed set, and the
# preset bar lists it by category.
step "preset bar of a fresh instance"
fresh="$work/home"
mkdir -p "$fresh/Documents"
factory=()
[ -z "$root" ] || factory=("BRIMSTACK3_FACTORY_PRESET_DIRS=$root/usr/share/brimstack3/presets")
env -u BRIMSTACK3_PRESET_DIR -u BRIMSTACK3_FACTORY_PRESET_DIRS -u XDG_DATA_HOME \
    HOME="$fresh" XDG_DOCUMENTS_DIR="$fresh/Documents" XDG_CONFIG_HOME="$fresh/.config" "${factory[@]}" \
    "$root/usr/bin/brimstack3-render" --list-presets > "$work/presets.txt" 2>&1 || problem "brimstack3-render --list-presets failed"
categories=$(sed -n 's/^\([^:/]*\): .*/\1/p' "$work/presets.txt" | paste -sd, -)
[ "$categories" = "Factory,Bass,Drums,Guitar,Mix Bus,Vocals" ] || { cat "$work/presets.txt"; problem "preset bar categories: '$categories'"; }
grep -q "^Factory: .*Default" "$work/presets.txt" || problem "no default preset next to the factory set"
echo "categories: $categories"

# The VST3 host tests, against the installed bundle.
step "VST3 host tests from $root/usr/lib/vst3"
env "${factory[@]}" BRIMSTACK3_VST3_BUNDLE="$root/usr/lib/vst3/Brimstack3.vst3" \
    "$with_display" "$host_tests" \
    --gtest_filter='Vst3Host.BundleDescribesTheProduct:Vst3Host.PublishesFourteenParametersAndTheFrameworkBypass:Vst3Host.FirstInstanceSeedsThePresetFolderWithTheFactorySet:Vst3Host.EditorOpensShowsAndClosesTwice' \
    > "$work/vst3.log" 2>&1 || { cat "$work/vst3.log"; problem "VST3 host tests failed on the installed bundle"; }
grep -E '^\[  (PASSED|FAILED) ' "$work/vst3.log" || true

if [ -z "$root" ]; then
    step "removal"
    dpkg --purge "$package" > "$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; problem "dpkg --purge failed"; }
    installed=0
    left=0
    while IFS= read -r path; do
        # Shared folders (/usr/bin, /usr/lib/vst3...) may stay; our files and folders may not.
        if [ -e "$path" ] && { [ ! -d "$path" ] || [[ "$path" == *[Bb]rimstack3* ]]; }; then
            echo "left behind: $path"
            left=1
        fi
    done < "$work/files"
    [ "$left" -eq 0 ] || problem "removal left files behind"
    if dpkg-query -W -f='${Status}' "$package" 2> /dev/null | grep -q "ok installed"; then
        problem "$package still installed"
    fi
    echo "removed: $(grep -c . "$work/files") paths listed before, none of ours left"
fi

step "done"
if [ "$fail" -eq 0 ]; then
    echo "package builds, passes lintian and installs where hosts look$([ -n "$root" ] || echo ", and removes cleanly")"
fi
exit "$fail"
