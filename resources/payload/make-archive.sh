#!/bin/sh
# Packs a staged plug-in item into a zip archive in Info-ZIP's default form.
#
#   make-archive.sh ZIP TIME ARCHIVE STAGE ENTRY...
#
# ENTRY names are relative to STAGE and are stored in the order given; folder
# entries end in "/" and must come before their contents. Modes and time stamps
# are set here so the archive does not depend on the builder's umask, clock or
# time zone: folders 0755, ELF binaries 0755, everything else 0644.
set -eu

zip_tool=$1
entry_time=$2
archive=$3
stage=$4
shift 4

[ $# -gt 0 ] || { echo "make-archive.sh: no entries" >&2; exit 1; }
# zip runs inside the stage folder.
case $archive in /*) ;; *) archive="$PWD/$archive" ;; esac

for entry in "$@"; do
    path="$stage/$entry"
    case $entry in
        */)
            [ -d "$path" ] || { echo "make-archive.sh: not a folder: $path" >&2; exit 1; }
            chmod 0755 "$path"
            ;;
        *)
            [ -f "$path" ] || { echo "make-archive.sh: not a file: $path" >&2; exit 1; }
            if [ "$(head -c 4 "$path" | od -An -c | tr -d ' ')" = '177ELF' ]; then
                chmod 0755 "$path"
            else
                chmod 0644 "$path"
            fi
            ;;
    esac
    TZ=UTC touch -h -d "$entry_time" "$path"
done

mkdir -p "$(dirname "$archive")"
rm -f "$archive" "$archive.part"
# -9: smallest deflate; no -r, so a folder argument adds just its own entry, and
# the entries keep the order given. ZIPOPT would let the environment change that.
(cd "$stage" && env -u ZIPOPT TZ=UTC "$zip_tool" -q -9 "$archive.part" "$@")
mv "$archive.part" "$archive"
