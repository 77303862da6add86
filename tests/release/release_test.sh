#!/usr/bin/env bash
# Release checks of a configured and built tree: what `cmake --install` puts where, what the
# Debian package holds and declares, that Debian's lintian finds nothing in it and
# hardening-check finds the binary hardened, and that the manual page is clean roff.
# Usage: release_test.sh install|package|lintian|hardening|manual BUILD_DIR CMAKE CPACK VERSION
#        SOURCE_DIR CXX
set -euo pipefail
check=$1 build=$2 cmake=$3 cpack=$4 version=$5 source=$6 cxx=$7
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# cpack writes into the build tree; a copy of its configuration keeps the package here.
make_package() {
  (cd "$work" && "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work" >/dev/null)
  deb="$work/keyclack_${version}_amd64.deb"
  [[ -f $deb ]] || deb=$(ls "$work"/keyclack_"$version"_*.deb)
}
docs=$'share/doc/keyclack/changelog.gz\nshare/doc/keyclack/copyright'

case $check in
  install)
    # Under any prefix and DESTDIR: the binary in bin/, the manual page compressed in
    # share/man/man1/, the licence and the changelog in share/doc/keyclack/.
    DESTDIR="$work/root" "$cmake" --install "$build" --prefix /opt/kc >/dev/null
    files=$(cd "$work/root/opt/kc" && find . -type f | sed 's|^\./||' | sort)
    [[ $files == "bin/keyclack"$'\n'"$docs"$'\nshare/man/man1/keyclack.1.gz' ]] ||
      fail "installed files: $files"
    [[ -x $work/root/opt/kc/bin/keyclack ]] || fail "the binary is not executable"
    [[ $("$work/root/opt/kc/bin/keyclack" --version) == "keyclack $version" ]] ||
      fail "the installed binary does not answer --version"
    # Compressed as Debian has it: best compression, no name or time stored.
    page="$work/root/opt/kc/share/man/man1/keyclack.1.gz"
    cmp -s "$page" <(gzip -9n -c "$build/app/keyclack.1") || fail "the manual page is not gzip -9n"
    zcat "$page" | grep -q "^\.TH KEYCLACK 1 .*\"keyclack $version\"" ||
      fail "the manual page does not carry the version"
    # The changelog's latest entry is this version; the licence in the package is the one at
    # the top of the source, word for word.
    changes="$work/root/opt/kc/share/doc/keyclack/changelog.gz"
    [[ $(zcat "$changes" | dpkg-parsechangelog -l - -S Version) == "$version" ]] ||
      fail "the changelog's latest entry is not $version"
    copyright="$work/root/opt/kc/share/doc/keyclack/copyright"
    grep -qx "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" \
      "$copyright" || fail "the copyright file is not in the machine-readable format"
    grep -qx "License: Expat" "$copyright" || fail "the copyright file names no Expat licence"
    # The licence paragraph's text, its continuation lines unindented and "." made blank.
    text=$(awk '/^License: Expat$/ {n++; next} n == 2 && /^ / {sub(/^ /, ""); print; next}
                n == 2 && !/^ / {exit}' "$copyright" | sed 's/^\.$//')
    [[ $text == "$(sed -n '/^Permission is hereby granted/,$p' "$source/LICENSE")" ]] ||
      fail "the copyright file's licence text differs from LICENSE"
    ;;
  package)
    make_package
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
    # The libraries loaded only when a sound first plays are recommended.
    recommends=$(dpkg-deb -f "$deb" Recommends)
    for package in libpulse0 libasound2; do
      sed 's/, /\n/g' <<<"$recommends" | grep -xF "$package" >/dev/null ||
        fail "$package is not among the recommendations: $recommends"
    done
    contents=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $NF}' | sed 's|^\./usr/||' | sort)
    [[ $contents == "bin/keyclack"$'\n'"$docs"$'\nshare/man/man1/keyclack.1.gz' ]] ||
      fail "package contents: $contents"
    ;;
  lintian)
    # No error and no warning; the run as root (as in CI) is lintian's own remark, not one.
    make_package
    status=0
    report=$(lintian --fail-on error,warning "$deb" 2>&1) || status=$?
    report=$(grep -v "^running with root privileges is not recommended" <<<"$report" || true)
    echo "lintian: ${report:-nothing to report}"
    ((status == 0)) && [[ -z $report ]] || fail "lintian (status $status)"
    ;;
  hardening)
    # The binary as the package ships it, stripped.
    make_package
    dpkg-deb -x "$deb" "$work/root"
    binary="$work/root/usr/bin/keyclack"
    report=$(hardening-check "$binary" 2>&1) || true
    echo "$report"
    cfi="Control flow integrity: yes"
    if ! grep -q "$cfi" <<<"$report"; then
      # The linker marks a program as built for it only when every object is, the system's
      # start files among them. Where those lack the mark (Debian 12's C library), the program's
      # own objects must all have it.
      start=$("$cxx" -print-file-name=Scrt1.o)
      ! readelf -n "$start" | grep -q "x86 feature: IBT, SHSTK" ||
        fail "the start files are marked for control-flow protection and the binary is not"
      members=$(find "$build" -path "$build/tests" -prune -o -name 'libkeyclack_*.a' -print \
        -o -path '*/keyclack.dir/*.o' -print |
        xargs readelf -n | awk '/^File: / {files++} /x86 feature: IBT, SHSTK/ {marked++}
                                END {print files - marked " of " files}')
      [[ $members == "0 of "* && $members != "0 of 0" ]] ||
        fail "$members objects of the product lack the mark"
      echo "note: no control-flow mark: $start has none; all ${members#0 of } objects" \
        "of the product have it"
    fi
    clash="Stack clash protection: yes"
    if ! grep -q "$clash" <<<"$report"; then
      # The check knows stack-clash protection only by the probing loop of a stack allocation
      # whose size is known at run time; a program with none has only the probes of its large
      # fixed frames, each page touched as the frame is made. Those must be there.
      probes=$(objdump -d --no-show-raw-insn "$binary" |
        awk '/sub +\$0x1000,%rsp/ {page = 1; next} page && /or[q]? +\$0x0,\(%rsp\)/ {n++} {page = 0}
             END {print n + 0}')
      ((probes > 0)) || fail "no stack-clash probes in the binary"
      echo "note: no stack allocation of run-time size for the check to see; $probes page probes" \
        "of large frames found"
    fi
    ! grep -v "^ *Control flow integrity:\|^ *Stack clash protection:" <<<"$report" |
      grep -E "^ .*: " | grep -v ": yes" ||
      fail "hardening-check"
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
