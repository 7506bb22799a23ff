#!/usr/bin/env bash
# The package list of scripts/install-deps names real packages only, and its
# --check tells a virtual or unknown name from a real one, and says so
# truthfully when apt has no package lists to ask. On a machine whose lists
# were cleaned away and where every package is installed (a CI image) the
# test passes, saying which step it could not check.
set -uo pipefail
script=${1:?usage: install_deps_check_test.sh <scripts/install-deps>}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# 1. The list itself.
out=$("$script" --check 2>&1); rc=$?
echo "$out"
[ $rc -eq 0 ] || [ $rc -eq 77 ] || fail "the package list holds names apt cannot install ($rc)"
real_rc=$rc

# 2. A virtual name (what Debian 12 calls libqt6svg6-dev) and an unknown one
#    added to a copy of the list are caught and named. Only apt's package
#    lists can tell them from real packages: an image that cleaned them away
#    (as container images do) cannot check this, and the step says so.
sed 's/^packages=(/packages=(\n  libqt6svg6-dev tw-no-such-package/' "$script" >"$tmp/install-deps"
out=$(bash "$tmp/install-deps" --check 2>&1); rc=$?
echo "$out"
lists=/var/lib/apt/lists/
eval "$(apt-config shell lists Dir::State::Lists/d 2>/dev/null)" || true
if compgen -G "${lists%/}/*_Packages*" >/dev/null; then
  [ $rc -eq 1 ] || fail "a virtual and an unknown name passed the check ($rc)"
  grep -q "(virtual or unknown): libqt6svg6-dev tw-no-such-package" <<<"$out" || fail "the bad names are not named"
else
  [ $rc -eq 77 ] || fail "without package lists the bad names were judged ($rc)"
  echo "install_deps_check: step 2 skipped: apt has no package lists here, so a bad name cannot be told from a real one"
fi

# 3. Without package lists nothing is claimed about names not installed.
mkdir -p "$tmp/lists"
echo "Dir::State::Lists \"$tmp/lists/\";" >"$tmp/apt.conf"
out=$(APT_CONFIG="$tmp/apt.conf" bash "$tmp/install-deps" --check 2>&1); rc=$?
echo "$out"
[ $rc -eq 77 ] || fail "without package lists the check did not say it could not check ($rc)"
grep -q "not checked, apt has no package lists" <<<"$out" || fail "no word about the missing lists"
grep -q "libqt6svg6-dev tw-no-such-package" <<<"$out" || fail "the unchecked names are not named"

# The real list could not be checked here: say skipped, not passed.
exit $real_rc
