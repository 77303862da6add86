#!/usr/bin/env bash
# Release checks of a configured and built tree: what `cmake --install` puts where, what the
# Debian package holds and declares, and that the manual page is clean roff.
# Usage: release_test.sh install|package|manual BUILD_DIR CMAKE CPACK VERSION
set -euo pipefail
check=$1 build=$2 cmake=$3 cpack=$4 version=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

case $check in
  install)
    # Under any prefix and DESTDIR: the binary in bin/, the manual page in share/man/man1/.
    DESTDIR="$work/root" "$cmake" --install "$build" --prefix /opt/kc >/dev/null
    files=$(cd "$work/root" && find . -type f | sort)
    [[ $files == $'./opt/kc/bin/keyclack\n./opt/kc/share/man/man1/keyclack.1' ]] ||
      fail "installed files: $files"
    [[ -x $work/root/opt/kc/bin/keyclack ]] || fail "the binary is not executable"
    [[ $("$work/root/opt/kc/bin/keyclack" --version) == "keyclack $version" ]] ||
      fail "the installed binary does not answer --version"
    grep -q "^\.TH KEYCLACK 1 .*\"keyclack $version\"" "$work/root/opt/kc/share/man/man1/keyclack.1" ||
      fail "the manual page does not carry the version"
    ;;
  package)
    # cpack writes into the build tree; a copy of its configuration keeps the package here.
    (cd "$work" && "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work" >/dev/null)
    deb="$work/keyclack_${version}_amd64.deb"
    [[ -f $deb ]] || deb=$(ls "$work"/keyclack_"$version"_*.deb)
    info=$(dpkg-deb -I "$deb")
    for field in "Package: keyclack" "Version: $version" "Section: hamradio" "Priority: optional" \
                 "Maintainer: Keyclack developers <developers@keyclack.invalid>" \
                 "Description: Morse code trainer for a text terminal"; do
      grep -qxF " $field" <<<"$info" || fail "control lacks '$field':"$'\n'"$info"
    done
    # The long description follows the summary, and the linked libraries are dependencies.
    grep -qF "  Keyclack sends the International Morse Code" <<<"$info" || fail "no long description"
    depends=$(dpkg-deb -f "$deb" Depends)
    for library in $(objdump -p "$build/app/keyclack" | awk '/NEEDED/ {print $2}'); do
      # Every reader takes its whole input: one that stops early would end the writer with
      # SIGPIPE, which pipefail counts as a failure.
      path=$(ldconfig -p | awk -v l="$library" '$1 == l && !found {print $NF; found = 1}')
      # With /lib merged into /usr/lib, the package database names the /usr path.
      package=$(dpkg -S "*${path#/usr}" | awk -F: 'NR == 1 {print $1}')
      sed 's/ ([^)]*)//g; s/ | /\n/g; s/, /\n/g' <<<"$depends" | grep -xF "$package" >/dev/null ||
        fail "$library ($package) is not among the dependencies: $depends"
    done
    contents=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $NF}' | sort)
    [[ $contents == $'./usr/bin/keyclack\n./usr/share/man/man1/keyclack.1' ]] ||
      fail "package contents: $contents"
    ;;
  manual)
    page="$build/app/keyclack.1"
    warnings=$( { LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" >/dev/null; } 2>&1)
    [[ -z $warnings ]] || fail "man: $warnings"
    warnings=$(groff -ww -man -z "$page" 2>&1)
    [[ -z $warnings ]] || fail "groff: $warnings"
    text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>/dev/null | col -b)
    for heading in NAME SYNOPSIS DESCRIPTION OPTIONS ENVIRONMENT "EXIT STATUS"; do
      grep -qx "$heading" <<<"$text" || fail "no $heading section"
    done
    ;;
  *)
    fail "unknown check $check"
    ;;
esac
echo "ok: $check"
