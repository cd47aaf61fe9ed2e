#!/usr/bin/env bash
# Builds the release tarball into a throw-away folder, installs it with its own script under a
# prefix and into a home folder, checks that hosts and programs find it there, and that the
# script's uninstall removes exactly what it installed.
#
#   check-dist.sh <build folder> <source folder> <tarball name> <layout>
set -euo pipefail

build=${1:?usage: check-dist.sh <build folder> <source folder> <tarball name> <layout>}
source=${2:?usage}
name=${3:?usage}
layout=${4:?usage}

work=$(mktemp -d /tmp/brimstack3-dist-XXXXXX)
trap 'rm -rf "$work"' EXIT

fail=0
problem() { echo "FAIL: $*"; fail=1; }

cmake "-DBUILD_DIR=$build" "-DSOURCE_DIR=$source" "-DNAME=$name" "-DLAYOUT=$layout" "-DOUT_DIR=$work/out" \
    -P "$source/cmake/Brimstack3Dist.cmake" > "$work/dist.log" 2>&1 || { cat "$work/dist.log"; exit 1; }
tarball="$work/out/$name.tar.gz"
[ -f "$tarball" ] || { cat "$work/dist.log"; echo "no tarball"; exit 1; }
echo "$(basename "$tarball"): $(du -h "$tarball" | cut -f1)"

mkdir "$work/unpacked"
tar -xzf "$tarball" -C "$work/unpacked"
release="$work/unpacked/$name"
for path in install.sh LICENSE usr/lib/vst3/Brimstack3.vst3/Contents/x86_64-linux/Brimstack3.so \
            usr/lib/lv2/Brimstack3.lv2/manifest.ttl usr/bin/brimstack3-render usr/bin/Brimstack3 \
            usr/share/brimstack3/presets/Bass usr/share/man/man1/brimstack3-render.1.gz \
            usr/share/applications/brimstack3.desktop usr/share/doc/brimstack3/copyright; do
    [ -e "$release/$path" ] || problem "missing in the tarball: $path"
done

# Under a prefix: the system layout, as /usr/local would get it.
prefix="$work/prefix"
mkdir -p "$prefix/bin" && echo "someone else's" > "$prefix/bin/other-tool"
"$release/install.sh" --prefix "$prefix" > "$work/install.log" 2>&1 || { cat "$work/install.log"; problem "install.sh --prefix failed"; }
listed=$(LV2_PATH="$prefix/lib/lv2" lv2ls)
[ "$listed" = "urn:quillforge:brimstack3" ] || problem "lv2ls below the prefix: '$listed'"
[ -f "$prefix/lib/vst3/Brimstack3.vst3/Contents/x86_64-linux/Brimstack3.so" ] || problem "no VST3 below the prefix"
[ -f "$prefix/share/brimstack3/presets/Mix Bus/Glue Warmth.rcp" ] || problem "no factory set below the prefix"
"$prefix/bin/brimstack3-render" --help > /dev/null || problem "brimstack3-render --help below the prefix failed"

# Into a home folder: where hosts look for a user's plug-ins.
home="$work/home"
mkdir -p "$home"
HOME="$home" XDG_DATA_HOME="" "$release/install.sh" --user > "$work/install-user.log" 2>&1 \
    || { cat "$work/install-user.log"; problem "install.sh --user failed"; }
for path in .vst3/Brimstack3.vst3/Contents/x86_64-linux/Brimstack3.so .lv2/Brimstack3.lv2/manifest.ttl \
            .local/bin/brimstack3-render .local/share/brimstack3/presets/Bass/DI\ Growl.rcp \
            .local/share/applications/brimstack3.desktop; do
    [ -e "$home/$path" ] || problem "missing after install.sh --user: ~/$path"
done

"$release/install.sh" --uninstall --prefix "$prefix" > /dev/null || problem "uninstall from the prefix failed"
HOME="$home" XDG_DATA_HOME="" "$release/install.sh" --uninstall --user > /dev/null || problem "uninstall from the home folder failed"

left=$(find "$prefix" "$home" -mindepth 1 \( -type f -o -iname '*brimstack3*' \) | grep -vx "$prefix/bin/other-tool" || true)
[ -z "$left" ] || { echo "$left"; problem "uninstall left files behind"; }
[ -f "$prefix/bin/other-tool" ] || problem "uninstall removed a file that was not ours"

[ "$fail" -eq 0 ] && echo "tarball installs and uninstalls cleanly, under a prefix and per user"
exit "$fail"
