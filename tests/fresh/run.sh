#!/usr/bin/env bash
# Runs the README's two set-up commands, exactly as README.md gives them, on a
# fresh Debian 12 (bookworm) root with a clone of the committed HEAD.
#
# The fresh root is what a new user of this machine kind starts from:
# debootstrap's minbase plus g++, cmake, ninja-build, libgtest-dev and git
# (VORN_FRESH_PACKAGES overrides that list). Everything else the build needs
# must come from the first command. Before the commands it checks that cmake
# on the bare root stops with the Debian package to install.
#
#   tests/fresh/run.sh [WORKDIR]
#
# Needs root (debootstrap and chroot; debootstrap is installed when missing)
# and a Debian mirror: the one this host's apt uses, else debootstrap's own
# default. WORKDIR (default: a new temporary folder) receives the root, which
# is removed at the end unless VORN_FRESH_KEEP=1, and the logs, which stay:
# fresh.log (everything) and commandN.log (each README command's output).
# Builds use VORN_FRESH_JOBS jobs (default 6). Takes a few minutes; .ci/run
# leaves it out.
set -euo pipefail
src="$(cd "$(dirname "$0")/../.." && pwd)"
suite=bookworm
packages="${VORN_FRESH_PACKAGES:-g++ cmake ninja-build libgtest-dev git}"
jobs="${VORN_FRESH_JOBS:-6}"

[ "$(id -u)" = 0 ] || { echo "fresh: run as root (debootstrap and chroot)" >&2; exit 1; }

# The two commands: the fenced blocks of the README's "Set up" section.
readme_commands() {
  awk '/^## /{in_setup = ($0 == "## Set up")} in_setup && /^```/{fence = !fence; next}
       in_setup && fence && NF {print}' "$src/README.md"
}
mapfile -t commands < <(readme_commands)
if [ ${#commands[@]} -ne 2 ]; then
  echo "fresh: README.md's \"Set up\" section must hold two one-line commands, it holds ${#commands[@]} lines" >&2
  exit 1
fi

if [ $# -ge 1 ]; then
  work="$1"
  mkdir -p "$work"
else
  work="$(mktemp -d)"
fi
work="$(cd "$work" && pwd)"
root="$work/root"
log="$work/fresh.log"
[ ! -e "$root" ] || { echo "fresh: $root exists already" >&2; exit 1; }

# shellcheck disable=SC2317  # called by the EXIT trap
cleanup() {
  if mountpoint -q "$root/proc"; then umount "$root/proc"; fi
  # Never remove a root that still has /proc mounted in it.
  if [ "${VORN_FRESH_KEEP:-0}" != 1 ] && [ -d "$root" ] && ! mountpoint -q "$root/proc"; then
    rm -rf "$root"
  fi
}
trap cleanup EXIT

# The host's Debian mirrors for the suite and its security updates, from its
# apt sources (one-line or deb822 format); empty when it names none.
host_mirror() {  # suite
  local want="$1"
  {
    cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
      awk -v s="$want" '$1 == "deb" { i = 2                  # deb [options] URI suite components
                                      if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
                                      if ($(i + 1) == s) print $i }'
    cat /etc/apt/sources.list.d/*.sources 2>/dev/null |
      awk -v s="$want" 'BEGIN { RS = "" }
        { types = uris = suites = ""; enabled = 1
          n = split($0, line, "\n")
          for (k = 1; k <= n; k++) {
            if (line[k] ~ /^#/) continue
            if (line[k] ~ /^Types:/) types = line[k]
            if (line[k] ~ /^URIs:/) { uris = line[k]; sub(/^URIs:[ \t]*/, "", uris) }
            if (line[k] ~ /^Suites:/) suites = " " line[k] " "
            if (line[k] ~ /^Enabled:[ \t]*no/) enabled = 0
          }
          if (enabled && types ~ /[ \t]deb([ \t]|$)/ && suites ~ ("[ \t]" s "[ \t]")) {
            split(uris, u, /[ \t]+/); print u[1] } }'
  } | head -n 1
}

say() { echo "$*" | tee -a "$log"; }
: >"$log"
say "== fresh Debian 12 root in $root"
say "   packages beyond minbase: $packages"
command -v debootstrap >/dev/null || {
  say "== installing debootstrap on the host"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q debootstrap >>"$log" 2>&1
}
mirror="$(host_mirror "$suite")"
security="$(host_mirror "$suite-security")"
say "   mirror: ${mirror:-the default of debootstrap}"
start=$SECONDS
# shellcheck disable=SC2086
debootstrap --variant=minbase "$suite" "$root" $mirror >>"$log" 2>&1 ||
  { say "fresh: debootstrap failed (see $log)"; exit 1; }
mirror="${mirror:-$(awk '$1 == "deb" {print $2; exit}' "$root/etc/apt/sources.list")}"
{
  echo "deb $mirror $suite main"
  echo "deb $mirror $suite-updates main"
  [ -z "$security" ] || echo "deb $security $suite-security main"
} >"$root/etc/apt/sources.list"
cp /etc/resolv.conf "$root/etc/resolv.conf"
mount -t proc proc "$root/proc"

in_root() {  # command: run by bash in the root, with a clean environment
  chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    CMAKE_BUILD_PARALLEL_LEVEL="$jobs" DEBIAN_FRONTEND=noninteractive \
    /bin/bash -c "$1"
}
# shellcheck disable=SC2086
in_root "apt-get update -q && apt-get install -y -q $packages" >>"$log" 2>&1 ||
  { say "fresh: installing the user's packages failed (see $log)"; exit 1; }
say "   root ready after $((SECONDS - start)) s"

# A clone of the committed HEAD, as a user would have it, in the home of the
# root's own superuser; `checkout` and `probe` are paths inside the Debian
# root, relative to its top.
checkout=root/vorn
probe=root/probe
head="$(git -C "$src" rev-parse HEAD)"
git clone -q --no-hardlinks "$src" "$root/$checkout"
git -C "$root/$checkout" checkout -q --detach "$head"
say "   clone of $(git -C "$src" log -1 --format='%h %s' "$head")"

status=0
# Before the README: configuring a root without SuiteSparse stops with the
# Debian package to install.
if ! in_root "dpkg-query -W libsuitesparse-dev" >/dev/null 2>&1; then
  say "== before the README commands: cmake on the bare root"
  rc=0
  in_root "cd /$checkout && cmake -S . -B /$probe -G Ninja" >"$work/probe.log" 2>&1 || rc=$?
  rm -rf "${root:?}/$probe"
  # CMake wraps its messages: look for the words across line ends.
  if [ "$rc" != 0 ] && tr -s ' \n' '  ' <"$work/probe.log" | grep "install Debian's libsuitesparse-dev" >/dev/null; then
    grep -A3 "CMake Error" "$work/probe.log" | sed 's/^/   | /' | tee -a "$log"
  else
    say "fresh: configuring without SuiteSparse did not stop naming libsuitesparse-dev (see $work/probe.log)"
    status=1
  fi
fi
for k in 0 1; do
  cmd="${commands[$k]}"
  say "== README command $((k + 1)): $cmd"
  t0=$SECONDS
  out="$work/command$((k + 1)).log"
  rc=0
  in_root "cd /$checkout && $cmd" >"$out" 2>&1 || rc=$?
  cat "$out" >>"$log"
  say "   exit status $rc after $((SECONDS - t0)) s"
  # The lines that show what happened: installs, configuration errors, the
  # solver's report, the test summary.
  grep -E "^install-deps:|CMake Error|FATAL|^FAILED:|needs|^vorn-solve:|tests passed|tests failed|\*\*\*|Total Test" \
    "$out" | head -n 20 | sed 's/^/   | /' | tee -a "$log"
  [ "$rc" = 0 ] || status=1
done
# Then the Python package as the README installs it: into a virtual
# environment over Debian's python3 and its packages, offline, from the clone.
if [ "$status" = 0 ]; then
  venv=root/venv
  pycmd="python3 -m venv --system-site-packages /$venv && /$venv/bin/pip install --no-build-isolation --no-index /$checkout && cd / && /$venv/bin/python -c 'import vorn; print(vorn.__version__)'"
  say "== the Python package: $pycmd"
  t0=$SECONDS
  rc=0
  in_root "$pycmd" >"$work/python.log" 2>&1 || rc=$?
  cat "$work/python.log" >>"$log"
  say "   exit status $rc after $((SECONDS - t0)) s"
  grep -E "^Successfully|Error|^[0-9]+\.[0-9]+\.[0-9]+$" "$work/python.log" | head -n 10 | sed 's/^/   | /' | tee -a "$log"
  [ "$rc" = 0 ] || status=1
fi
if [ "$status" = 0 ]; then
  say "== both README commands and the Python package pass on a fresh Debian 12 root ($((SECONDS - start)) s in all)"
else
  say "== FAILED: a README command failed on a fresh Debian 12 root"
fi
say "   log: $log"
exit "$status"
