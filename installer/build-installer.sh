#!/bin/sh
# Builds the Windows installer of a deploy folder (telvir.exe with its DLLs and
# Qt plugin folders, as scripts/windows-deploy leaves it).
#
# Usage: installer/build-installer.sh DEPLOY_DIR VERSION OUT
#   VERSION  the project version, three numbers (1.0.0)
#   OUT      the installer to write, e.g. build-win/telvir-setup.exe
# Needs makensis (Debian package nsis).
set -eu

die() { echo "build-installer: $*" >&2; exit 1; }

[ $# -eq 3 ] || die "usage: $0 DEPLOY_DIR VERSION OUT"
here=$(cd "$(dirname "$0")" && pwd)
[ -d "$1" ] || die "no folder $1"
deploy=$(cd "$1" && pwd)
version=$2
[ -f "$deploy/telvir.exe" ] || die "no telvir.exe in $deploy"
echo "$version" | grep -Eq '^[0-9]+\.[0-9]+\.[0-9]+$' || die "version must be three numbers: $version"
outdir=$(dirname "$3")
mkdir -p "$outdir"
out=$(cd "$outdir" && pwd)/$(basename "$3")
command -v makensis >/dev/null || die "makensis not found (apt-get install nsis)"

# The paths land in NSIS strings, the names in a list NSIS reads as ANSI.
for p in "$deploy" "$out"; do
  case $p in *[\"\$\`]*) die "unusable path for NSIS: $p" ;; esac
done
if (cd "$deploy" && find . | LC_ALL=C grep -q '[^A-Za-z0-9_.+ /-]'); then
  die "a name in $deploy has characters the uninstaller's list cannot carry"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Files, then folders deepest first (reverse order puts a/b before a);
# Windows separators and line ends.
(
  cd "$deploy"
  find . -type f | LC_ALL=C sort
  find . -mindepth 1 -type d | LC_ALL=C sort -r | sed 's|$|/|'
) | sed -e 's|^\./||' -e 's|/|\\|g' -e 's|$|\r|' >"$work/files.lst"

esc() { printf '%s' "$1" | sed 's/[\\|&]/\\&/g'; }
sed -e "s|@TELVIR_VERSION@|$(esc "$version")|g" \
    -e "s|@TELVIR_DEPLOY_DIR@|$(esc "$deploy")|g" \
    -e "s|@TELVIR_SETUP@|$(esc "$out")|g" \
    -e "s|@TELVIR_FILE_LIST@|$(esc "$work/files.lst")|g" \
    "$here/telvir.nsi.in" >"$work/telvir.nsi"
if grep -q '@TELVIR_[A-Z_]*@' "$work/telvir.nsi"; then
  die "a value was left unfilled in telvir.nsi.in"
fi

# Warnings are errors: a missed file must not make a quiet, broken installer.
nice makensis -V2 -WX -INPUTCHARSET UTF8 "$work/telvir.nsi"
ls -l "$out"
