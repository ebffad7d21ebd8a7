#!/bin/sh
# The Debian package as a user's machine takes it, in a throwaway root: built from the
# tree with cpack, installed with dpkg --root into a temporary folder (maintainer
# scripts run outside a chroot with DPKG_ROOT set, as for an image being built), then
# removed and purged there. Checks that the package holds the programs of
# cmake/KavrelPrograms.cmake with their links on PATH and no test host or stand-in,
# that its autostart entry is a conffile, that removal disables the services and
# leaves only conffiles and what the programs wrote, that purge leaves nothing, and
# that no script called a system tool of this machine.
#
#   CheckDebianPackage.sh TREE WORK PREFIX "LIBRARY FILE NAMES"
#
# Exit 77 (skipped) where dpkg or cpack is missing or not root (dpkg sets owners).
set -eu
tree=$1
work=$2
prefix=$3
libraries=$4

skip() { echo "skipped: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v dpkg >/dev/null 2>&1 || skip "dpkg is not installed (not a Debian system)"
command -v dpkg-deb >/dev/null 2>&1 || skip "dpkg-deb is not installed"
cpack=$(dirname "$(command -v cmake)")/cpack
[ -x "$cpack" ] || skip "cpack is not installed beside cmake"
[ "$(id -u)" -eq 0 ] || skip "installing a package sets owners: run as root (CI does)"

rm -rf "$work"
mkdir -p "$work"

# The package, made quickly: no compression (the test tree's programs are large).
# cpack's install writes its list of installed files into the tree; the tree is left
# as it was (a user's own install keeps its list).
manifest=$tree/install_manifest.txt
[ -f "$manifest" ] && cp "$manifest" "$work/kept_manifest"
made=0
"$cpack" -G DEB -B "$work/package" --config "$tree/CPackConfig.cmake" \
  -D CPACK_DEBIAN_COMPRESSION_TYPE=none >"$work/cpack.log" 2>&1 && made=1
if [ -f "$work/kept_manifest" ]; then cp "$work/kept_manifest" "$manifest"; else rm -f "$manifest"; fi
[ "$made" -eq 1 ] || { cat "$work/cpack.log"; fail "cpack failed"; }
deb=$(ls "$work"/package/*.deb)
dpkg-deb -c "$deb" >"$work/contents"
for name in AirExtHost libVazRuntime.so DrvSetup KavrelWipe standin tests/; do
  if grep -q "$name" "$work/contents"; then fail "the package holds $name: $(grep "$name" "$work/contents")"; fi
done
for script in postinst prerm postrm conffiles; do
  dpkg-deb -I "$deb" "$script" >/dev/null 2>&1 || fail "the package has no $script"
done

# Stand-ins for the system's tools, first on PATH: the scripts must call none of them
# for a root that is not the running system.
mkdir -p "$work/tools"
for tool in systemctl udevadm systemd-sysusers systemd-tmpfiles deb-systemd-helper; do
  printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$tool" "$work/tool-calls" >"$work/tools/$tool"
  chmod +x "$work/tools/$tool"
done
PATH="$work/tools:$PATH"
export PATH

# The root: dpkg's empty database and the folders of a Debian system that the suite
# writes into (they belong to other packages there and stay).
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: >"$root/var/lib/dpkg/status"
for folder in etc/systemd/system/multi-user.target.wants etc/udev/rules.d etc/polkit-1/rules.d etc/tmpfiles.d \
              etc/sysusers.d etc/xdg/autostart run usr/bin opt; do
  mkdir -p "$root/$folder"
done
listing() { (cd "$root" && find . -mindepth 1 ! -path './var/lib/dpkg/*' | sort); }
listing >"$work/before"
run_dpkg() {
  dpkg --root="$root" --log="$work/dpkg.log" --force-script-chrootless --force-depends \
       --force-unsafe-io "$@" >>"$work/dpkg.out" 2>&1 || { cat "$work/dpkg.out"; fail "dpkg $*"; }
}
run_dpkg -i "$deb"
status() { dpkg-query --root="$root" -W -f='${db:Status-Abbrev}' kavrel 2>/dev/null || true; }
[ "$(status)" = "ii " ] || fail "not installed: '$(status)'"

# The program folder holds exactly the listed programs and libraries and the shipped files.
expected=$(
  sed -e '/^#/d' -e 's/ .*//' "$tree/installed-programs.txt"
  for library in $libraries; do echo "$library"; done
  printf '%s\n' 70-kavrel-touch.rules 71-kavrel-input.rules VERSION kvclient.xml kvsvrset.xml \
                parsercfg.jyx service.jyx)
got=$(ls -A "$root$prefix/bin")
[ "$(echo "$expected" | sort)" = "$(echo "$got" | sort)" ] ||
  fail "the program folder holds: $(echo "$got" | tr '\n' ' ') but should hold: $(echo "$expected" | sort | tr '\n' ' ')"
sed -e '/^#/d' "$tree/installed-programs.txt" | while read -r program where; do
  [ -x "$root$prefix/bin/$program" ] || fail "$program is not executable"
  link=$root/usr/bin/$program
  if [ "$where" = path ]; then
    [ "$(readlink "$link")" = "$prefix/bin/$program" ] || fail "/usr/bin/$program does not link $prefix/bin/$program"
  elif [ -e "$link" ] || [ -L "$link" ]; then
    fail "/usr/bin/$program: a service program is on PATH"
  fi
done
for unit in kavrel-touchsvc.service JYGetAppName.service; do
  exec_start=$(sed -n 's/^ExecStart=//p' "$root/usr/lib/systemd/system/$unit")
  [ -x "$root$exec_start" ] || fail "$unit: ExecStart=$exec_start is not installed"
done
grep -qx /etc/xdg/autostart/kavrel-host-autostart.desktop "$root/var/lib/dpkg/info/kavrel.conffiles" ||
  fail "the autostart entry is not a conffile"

# What the suite writes as it is used: the service installers' units, links, rule and
# shared files (written under the root by the installed programs themselves), udev
# rules of the installer library, settings and logs of root's runs, the runtime folder.
# The caller's KAVREL_* folders are not theirs to write: each is unset.
unset_kavrel=$(env | sed -n 's/^\(KAVREL_[A-Za-z0-9_]*\)=.*/-u \1/p' | tr '\n' ' ')
for step in "KavrelTouchSvcUtil -i" "ProcLabelSrv -i"; do
  # shellcheck disable=SC2086
  env $unset_kavrel KAVREL_SYSTEM_ROOT="$root/" KAVREL_TEST_ROOT="$work/test-root" KAVREL_SYSTEM_INPUT=off \
    "$root$prefix/bin/"$step >>"$work/programs.out" 2>&1 || { cat "$work/programs.out"; fail "$step"; }
done
for written in etc/systemd/system/kavrel-touchsvc.service etc/systemd/system/JYGetAppName.service \
               etc/systemd/system/multi-user.target.wants/kavrel-touchsvc.service \
               etc/systemd/system/multi-user.target.wants/JYGetAppName.service \
               etc/polkit-1/rules.d/kavrel-touchsvc.rules etc/sysusers.d/kavrel.conf; do
  [ -e "$root/$written" ] || [ -L "$root/$written" ] || fail "the service installers wrote no $written under the root"
done
mkdir -p "$root/var/lib/kavrel/registry" "$root/run/kavrel"
cp "$root$prefix/bin/70-kavrel-touch.rules" "$root/etc/udev/rules.d/"
echo '<hive/>' >"$root/var/lib/kavrel/registry/HKLM.xml"
# A log root's runs wrote in the program folder: purge takes it only from the suite's
# own folder (.../kavrel/bin), never from a shared one such as /usr/local/bin.
case "$prefix/bin" in
  */kavrel/bin)
    mkdir -p "$root$prefix/bin/log"
    echo 'a line' >"$root$prefix/bin/log/KavrelHelper.log"
    ;;
esac

# Removal: the package's files and the enable links go; the conffile and what the
# programs wrote stay for purge.
run_dpkg -r kavrel
[ "$(status)" = "rc " ] || fail "after removal: '$(status)'"
for gone in usr/bin/KavrelHost "${prefix#/}/bin/KavrelHelper" usr/lib/systemd/system/kavrel-touchsvc.service \
            etc/systemd/system/multi-user.target.wants/kavrel-touchsvc.service \
            etc/systemd/system/multi-user.target.wants/JYGetAppName.service; do
  if [ -e "$root/$gone" ] || [ -L "$root/$gone" ]; then fail "left after removal: /$gone"; fi
done
[ -f "$root/etc/xdg/autostart/kavrel-host-autostart.desktop" ] || fail "removal took the conffile"

# Purge: nothing is left but dpkg's own records.
run_dpkg -P kavrel
[ -z "$(status)" ] || [ "$(status)" = "un " ] || fail "after purge: '$(status)'"
left=$(listing | comm -23 - "$work/before")
[ -z "$left" ] || fail "left after purge: $(echo "$left" | tr '\n' ' ')"
if [ -s "$work/tool-calls" ]; then fail "the scripts called the system's tools: $(cat "$work/tool-calls")"; fi
rm -rf "$work"  # kept when a check fails
echo "package: installed, removed and purged cleanly in a throwaway root"
