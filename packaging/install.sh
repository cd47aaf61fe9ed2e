#!/bin/sh
# Installs Brimstack3 from this folder, or removes it again, on systems without Debian packages.
#
#   sudo ./install.sh                      into /usr/local (VST3, LV2, programs, presets, desktop entry)
#   sudo ./install.sh --prefix /usr        into /usr, like the Debian package
#   ./install.sh --user                    into your home: ~/.vst3, ~/.lv2, ~/.local/bin, ~/.local/share
#   sudo ./install.sh --uninstall [--prefix DIR | --user]   removes what the install put there
#
# The install writes the list of its files to <share>/brimstack3/installed-files, and the
# uninstall removes exactly those (and the folders that were only ours), nothing else.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
prefix=/usr/local
user=0
action=install

while [ $# -gt 0 ]; do
    case "$1" in
        --prefix) [ $# -ge 2 ] || { echo "--prefix needs a folder" >&2; exit 2; }; prefix=$2; shift ;;
        --prefix=*) prefix=${1#--prefix=} ;;
        --user) user=1 ;;
        --uninstall) action=uninstall ;;
        -h|--help) sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "unknown argument: $1 (see --help)" >&2; exit 2 ;;
    esac
    shift
done

# Where each folder of the tarball's usr/ goes.
target() {
    if [ "$user" -eq 1 ]; then
        case "$1" in
            lib/vst3/*) echo "$HOME/.vst3/${1#lib/vst3/}" ;;
            lib/lv2/*) echo "$HOME/.lv2/${1#lib/lv2/}" ;;
            bin/*) echo "$HOME/.local/bin/${1#bin/}" ;;
            share/*) echo "${XDG_DATA_HOME:-$HOME/.local/share}/${1#share/}" ;;
            *) echo "$HOME/.local/$1" ;;
        esac
    else
        echo "$prefix/$1"
    fi
}

manifest=$(target share/brimstack3/installed-files)

if [ "$action" = uninstall ]; then
    [ -f "$manifest" ] || { echo "nothing to remove: $manifest is missing" >&2; exit 1; }
    while IFS= read -r file; do
        rm -f "$file"
    done < "$manifest"
    rm -f "$manifest"
    # The folders that hold only our files go too; shared ones (bin, lib/vst3) stay unless empty
    # and ours alone.
    for folder in "$(target lib/vst3/Brimstack3.vst3)" "$(target lib/lv2/Brimstack3.lv2)" \
                  "$(target share/brimstack3)" "$(target share/doc/brimstack3)"; do
        [ -d "$folder" ] && find "$folder" -depth -type d -empty -delete
    done
    echo "removed Brimstack3"
    exit 0
fi

[ -d "$here/usr" ] || { echo "run this script from the unpacked release folder" >&2; exit 1; }

list=$(mktemp)
trap 'rm -f "$list" "$list.done"' EXIT
(cd "$here/usr" && find . -type f -o -type l) | sed 's|^\./||' | sort > "$list"

while IFS= read -r file; do
    dest=$(target "$file")
    mkdir -p "$(dirname "$dest")"
    # Through a temporary name, so a running host never sees half a plug-in.
    cp -P "$here/usr/$file" "$dest.new.$$"
    mv -f "$dest.new.$$" "$dest"
    echo "$dest"
done < "$list" > "$list.done"

mkdir -p "$(dirname "$manifest")"
mv "$list.done" "$manifest"
echo "$manifest" >> "$manifest"
how=""
if [ "$user" -eq 1 ]; then
    how=" --user"
elif [ "$prefix" != /usr/local ]; then
    how=" --prefix $prefix"
fi
echo "installed Brimstack3 ($(wc -l < "$manifest") files); remove it with: $0 --uninstall$how"
