# tools/fresh-check's package steps (sourced by it): on a bare system in
# $root with the committed tree in /build/one/dosutils, the package built
# twice and compared, linted, installed and run, and purged.

# step NAME SCRIPT: SCRIPT in the chroot, its output in $logs/NAME.log; a
# failure shows the log's end and ends the check.
step() {
  if ! in_chroot "set -e; $2" </dev/null >"$logs/$1.log" 2>&1; then
    tail -n 40 "$logs/$1.log"
    say "$1: FAILED (log: $logs/$1.log)"
    exit 1
  fi
}

# Two builds of the tree, each on the Build-Depends alone: first without
# the tests (the nocheck profile: only what it needs installed, in another
# directory, with another umask and time zone), then with them all; every
# .deb of the two must be the same, byte for byte.
package_build_twice() {
  t=$(date +%s)
  step build-dep-nocheck 'mkdir -p /srv/another/place /srv/source
    cp -a /build/one/dosutils /srv/another/place/dosutils-1.0.0
    cp -a /build/one/dosutils /srv/source/dosutils-1.0.0
    cd /srv/another/place/dosutils-1.0.0
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get build-dep -y -qq --no-install-recommends -P nocheck ./'
  step build-nocheck 'cd /srv/another/place/dosutils-1.0.0 && umask 0002
    TZ=NZST-12 DEB_BUILD_OPTIONS=nocheck DEB_BUILD_PROFILES=nocheck dpkg-buildpackage -us -uc -b'
  say "package: apt-get build-dep -P nocheck ./, dpkg-buildpackage (nocheck) in /srv/another/place:" \
    "$(( $(date +%s) - t )) s"
  t=$(date +%s)
  step build-dep 'cd /build/one/dosutils
    DEBIAN_FRONTEND=noninteractive apt-get build-dep -y -qq --no-install-recommends ./'
  step build-one 'cd /build/one/dosutils && dpkg-buildpackage -us -uc -b
    ls -l ../*.deb ../*.changes'
  say "package: apt-get build-dep ./, dpkg-buildpackage -us -uc -b in /build/one:" \
    "$(( $(date +%s) - t )) s, $(grep -Eo "[0-9]+% tests passed.*" "$logs/build-one.log" | tail -n 1)"
  step compare 'cd /build/one
    debs=$(ls *.deb); echo "$debs" | grep -q dbgsym
    for d in $debs; do
      sha256sum "$d" "/srv/another/place/$d"
      if ! cmp "$d" "/srv/another/place/$d"; then
        rm -rf /tmp/a /tmp/b
        dpkg-deb -R "$d" /tmp/a && dpkg-deb -R "/srv/another/place/$d" /tmp/b
        diff -r /tmp/a /tmp/b || true
        exit 1
      fi
    done'
  say "package: the two builds gave the same bytes: $(cd "$root/build/one" && ls *.deb | tr '\n' ' ')"
}

# The binary package and the source package (dpkg-source -b of the
# committed tree, as an upload would carry it).
package_lint() {
  step lintian 'DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends lintian
    cd /srv/source && dpkg-source -b dosutils-1.0.0
    cd /build/one
    lintian --pedantic -I --fail-on error,warning dosutils_*_amd64.deb
    lintian --pedantic -I --fail-on error,warning dosutils_*_amd64.changes
    lintian --pedantic -I --fail-on error,warning /srv/source/dosutils_*.dsc
    echo "== the overrides:"
    lintian --pedantic -I --show-overrides dosutils_*_amd64.deb /srv/source/dosutils_*.dsc |
      grep "^O: " || true'
  say "package: lintian --pedantic -I --fail-on error,warning on the .deb, .changes and .dsc passed;" \
    "overridden: $(grep -c '^O: ' "$logs/lintian.log"), other tags:" \
    "$(sed '/^== the overrides/,$d' "$logs/lintian.log" | grep -c '^[EWIPX]: ')"
  sed '/^== the overrides/,$d' "$logs/lintian.log" | grep '^[EWIPX]: ' | sed 's/^/    /' || true
}

# What the system holds outside the build and the caches, by name.
SNAPSHOT='find / -xdev \( -path /build -o -path /srv -o -path /tmp -o -path /root -o -path /var/log \
  -o -path /var/cache -o -path /var/lib/apt -o -path /var/lib/dpkg/triggers \) -prune -o -print | sort'

package_install_and_run() {
  step install "DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends man-db
    $SNAPSHOT > /tmp/before-install
    cd /build/one && DEBIAN_FRONTEND=noninteractive apt-get install -y ./dosutils_*_amd64.deb
    dpkg -s dosutils | grep -E '^(Version|Depends|Suggests|Built-Using):'"
  say "package: installed ($(grep -E '^Built-Using:' "$logs/install.log"))"
  step run 'd=$(mktemp -d) && cd "$d"
    : > TALMIR.EXE
    check
    test "$(od -An -c CHECK.VAL | tr -s " ")" = " 0 \\r \\n"
    rm TALMIR.EXE
    printf "\r\n" | dosrun /usr/share/dosutils/CHECK.EXE > report.txt
    grep -q "TALMIR  .EXE -- File not Found." report.txt
    test ! -s CHECK.VAL
    head -c 8192 /dev/zero | tr "\0" "\1" > rom.bin
    dosrun --rom rom.bin /usr/share/dosutils/ROMSUM.EXE && test "$(cat qd271.txt)" = 8192
    romsum || test $? -eq 1
    for p in check romsum dosrun; do
      ! readelf -S "/usr/bin/$p" | grep -q "\.debug_\|\.symtab"
    done
    ls -l /usr/bin/check /usr/bin/romsum /usr/bin/dosrun
    hardening-check --nocfprotection /usr/bin/check /usr/bin/romsum
    hardening-check /usr/bin/dosrun | grep -E "Position|Read-only|Immediate" || true
    for p in check romsum dosrun; do
      MANWIDTH=80 man "$p" > "$p.txt" 2> man.err
      test ! -s man.err && test "$(wc -L < "$p.txt")" -le 80
    done
    head -n 1 check.txt && tail -n 1 check.txt
    head -n 1 check.txt | grep -q "^CHECK(1) " && tail -n 1 check.txt | grep -q "dosutils 1\.0\.0"'
  say "package: check, romsum, dosrun CHECK.EXE and ROMSUM.EXE ran, binaries stripped;" \
    "hardening-check passes check and romsum (control-flow integrity aside: not among" \
    "bookworm's flags); dosrun, static at a fixed address, says:"
  grep -E "^ (Position|Read-only|Immediate)" "$logs/run.log" | tail -n 3 | sed 's/^/   /'
  say "package: man check, romsum, dosrun at MANWIDTH=80 fit in 80 columns; man check:"
  grep -E "^CHECK\(1\)|dosutils 1\.0\.0" "$logs/run.log" | sed 's/^/    /'
}

# The installed DOS files are those of the README's build in the other
# chroot (no Debian flags, no package): byte for byte the same.
package_same_dos_files() {
  for f in CHECK.EXE ROMSUM.EXE DOSUTILS.IMG; do
    if ! cmp "$run/readme/root/dosutils/build/dos/$f" "$root/usr/share/dosutils/$f"; then
      say "package: /usr/share/dosutils/$f is not the README build's build/dos/$f"
      exit 1
    fi
  done
  say "package: CHECK.EXE, ROMSUM.EXE and DOSUTILS.IMG as installed are the README build's, byte for byte"
}

package_purge() {
  step purge "dpkg -L dosutils > /tmp/installed
    DEBIAN_FRONTEND=noninteractive apt-get purge -y dosutils
    ! dpkg -s dosutils 2>/dev/null
    $SNAPSHOT > /tmp/after-purge
    diff /tmp/before-install /tmp/after-purge
    echo \"\$(wc -l < /tmp/installed) paths were installed; the system's \$(wc -l < /tmp/after-purge) paths are those before\""
  say "package: purged, nothing of it left: $(tail -n 1 "$logs/purge.log")"
}
