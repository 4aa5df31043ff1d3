#!/usr/bin/env bash
# Boots systemd over a Debian 12 root and uses the .deb there as an
# administrator would, from the installation to the purge, with upgrades
# to later copies of it and from an older one that had a path unit; the
# watch service is put through edit sequences (tools/edit_sequences.sh)
# and bursts of saves:
#   systemd_boot_test.sh SOURCE_DIR BUILD_DIR PACKAGE_TREE
# BUILD_DIR's Quenvar writes the expected files; the .deb is PACKAGE_TREE's,
# as tools/package_build.sh made it.
# The root is made once by tools/debian_root.sh in the tests' cache folder
# (tools/test_cache.sh) and each run sees it through an overlay
# whose changes live in a scratch folder, so every run starts from the same
# files. systemd runs as PID 1 of namespaces of its own (PID, mounts,
# network with its own loopback, host name, IPC), chrooted into the root;
# every mount is made inside them and goes with them. The test powers it off
# at the end and kills it if it has not gone within 30 s.
# Needs root (exits 77, skipped, without it).
set -euo pipefail
source_dir=$1
build=$(cd "$2" && pwd)
package_tree=$(cd "$3" && pwd)
# The overlay's folders, and the files written into the booted system, get
# the modes an administrator's would, whatever the caller's umask.
umask 022

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: booting systemd in namespaces of its own needs root"
  exit 77
fi
cache=$(bash "$source_dir/tools/test_cache.sh")
lower=$cache/bookworm
# The root is made (or made again) under debian_root.sh's own exclusive lock
# and then used under a shared one, so that no other run remakes it beneath
# this one.
bash "$source_dir/tools/debian_root.sh" bookworm "$lower" \
  systemd,systemd-sysv,dbus,libpacparser1,nginx-light,curl
exec 9>"$lower.lock"
flock -s 9

scratch=$(mktemp -d)
unshare_pid=
init_pid=
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Powers the booted system off, kills its PID 1 if that has not ended it, and
# waits for the namespaces to go with their mounts before the scratch folder
# does.
stop() {
  if [ -n "$init_pid" ] && kill -0 "$init_pid" 2>/dev/null; then
    timeout 10 nsenter -t "$init_pid" -a -r -w systemctl --no-block poweroff >/dev/null 2>&1 || true
    for _ in $(seq 1 300); do
      kill -0 "$init_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$init_pid" 2>/dev/null || true
  fi
  if [ -n "$unshare_pid" ]; then
    kill -KILL "$unshare_pid" 2>/dev/null || true
    wait "$unshare_pid" 2>/dev/null || true
  fi
  rm -rf --one-file-system "$scratch"
}
trap stop EXIT

# Units that would reach past the namespaces into the machine that runs the
# test (kernel settings, modules, device nodes, the TPM, pstore, binfmt, the
# console) or that have nothing to do here: masked in the overlay.
masked=(systemd-sysctl.service systemd-modules-load.service kmod-static-nodes.service
  systemd-tmpfiles-setup-dev.service systemd-binfmt.service proc-sys-fs-binfmt_misc.automount
  proc-sys-fs-binfmt_misc.mount dev-hugepages.mount dev-mqueue.mount sys-fs-fuse-connections.mount
  sys-kernel-config.mount sys-kernel-debug.mount sys-kernel-tracing.mount systemd-pstore.service
  systemd-random-seed.service systemd-repart.service systemd-firstboot.service
  systemd-pcrphase.service systemd-pcrphase-sysinit.service systemd-remount-fs.service
  systemd-journald-audit.socket getty.target console-getty.service e2scrub_reap.service
  e2scrub_all.timer fstrim.timer apt-daily.timer apt-daily-upgrade.timer)

mkdir "$scratch/upper" "$scratch/work" "$scratch/root"
mkdir -p "$scratch/upper/etc/systemd/system"
for unit in "${masked[@]}"; do
  ln -s /dev/null "$scratch/upper/etc/systemd/system/$unit"
done

# The boot, inside the new namespaces: the overlay, the root bound onto
# itself, the kernel's file systems, and systemd as PID 1.
boot='set -e
lower=$1 scratch=$2 root=$2/root
ip link set lo up
mount -t overlay overlay -o "lowerdir=$lower,upperdir=$scratch/upper,workdir=$scratch/work" "$root"
mount --bind "$root" "$root"
mount -t proc proc "$root/proc"
mount --rbind /sys "$root/sys"
mount -t tmpfs tmpfs "$root/run"
mount -t tmpfs tmpfs "$root/tmp"
mount --rbind /dev "$root/dev"
exec chroot "$root" /usr/bin/env -i container=other /usr/lib/systemd/systemd --system'
# --kill-child: should this script be killed outright, and unshare with it,
# systemd goes too.
unshare --pid --fork --kill-child --mount --net --uts --ipc --propagation private \
  bash -c "$boot" boot "$lower" "$scratch" </dev/null >"$scratch/console.log" 2>&1 9>&- &
unshare_pid=$!

# systemd's PID as this machine sees it: the child that unshare forked, once
# it runs systemd.
for _ in $(seq 1 100); do
  child=$(cat "/proc/$unshare_pid/task/$unshare_pid/children" 2>/dev/null || true)
  child=${child%% *}
  if [ -n "$child" ] && [ "$(cat "/proc/$child/comm" 2>/dev/null)" = systemd ]; then
    init_pid=$child
    break
  fi
  kill -0 "$unshare_pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$init_pid" ] || fail "systemd did not start: $(cat "$scratch/console.log")"

# Runs a command in the booted system, as root in its root folder, with a
# clean environment, for at most 60 s.
inside() {
  timeout 60 nsenter -t "$init_pid" -a -r -w \
    /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"
}
# Writes standard input to file $1 in the booted system.
put() {
  inside sh -c 'cat >"$1"' put "$1"
}
# Waits up to 30 s until command "$@" (run here) succeeds.
eventually() {
  for _ in $(seq 1 300); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
# True when the booted system's file $1 holds the bytes of file $2 here.
same_file() {
  inside cat "$1" >"$scratch/got" 2>/dev/null && cmp -s "$scratch/got" "$2"
}
# Fails unless the booted system's file $1 holds the bytes of file $2 here.
check_file() {
  same_file "$1" "$2" || fail "$1 is not $(basename "$2"): $(cat "$scratch/got")"
}

# systemctl talks to systemd through its private socket, which it makes
# early in the boot.
eventually inside test -S /run/systemd/private || fail "systemd made no socket: $(cat "$scratch/console.log")"
state=$(inside systemctl is-system-running --wait || true)
[ "$state" = running ] ||
  fail "the system is $state: $(inside systemctl --failed --no-pager 2>&1 || true)
$(cat "$scratch/console.log")"

# The PAC files that the lists give, from the built converter.
make_pac() {
  local name=$1
  shift
  mkdir "$scratch/$name"
  printf '%s\n' "$@" >"$scratch/$name/proxies.txt"
  (cd "$scratch/$name" && "$build/Quenvar" proxies.txt proxies.pac >/dev/null)
  [ -s "$scratch/$name/proxies.pac" ] || fail "no PAC file from the converter for $name"
}
make_pac first 192.0.2.10:3128 192.0.2.11:3128
make_pac changed 192.0.2.10:3128 192.0.2.11:3128 198.51.100.7:8080
mkdir "$scratch/common"
cp "$scratch/first/proxies.txt" "$source_dir/examples/common-for-libproxy.txt" "$scratch/common/"
(cd "$scratch/common" && "$build/Quenvar" proxies.txt proxies.pac common-for-libproxy.txt >/dev/null)

# The .deb as the package workflow makes it, installed with dpkg.
debs=("$package_tree"/quenvar_*_amd64.deb)
[ -f "${debs[0]}" ] || fail "no .deb in $package_tree"
put /root/quenvar.deb <"${debs[0]}"
inside dpkg -i /root/quenvar.deb >"$scratch/dpkg.log" 2>&1 || fail "dpkg -i: $(cat "$scratch/dpkg.log")"

# The user, its group and the folders.
user=$(inside getent passwd quenvar) || fail "no user quenvar"
[[ $user == quenvar:x:*:*:*:/var/lib/quenvar:* ]] || fail "the user quenvar: $user"
inside getent group quenvar >/dev/null || fail "no group quenvar"
[ "$(inside stat -c '%a %U %G' /var/lib/quenvar)" = "755 quenvar quenvar" ] ||
  fail "/var/lib/quenvar: $(inside stat -c '%a %U %G' /var/lib/quenvar)"
[ "$(inside stat -c '%a %U %G' /etc/quenvar)" = "755 root root" ] ||
  fail "/etc/quenvar: $(inside stat -c '%a %U %G' /etc/quenvar)"
[ -z "$(inside find /etc/quenvar /var/lib/quenvar -mindepth 1)" ] || fail "the package put files into its folders"

# With only the list written, the README's dry run, from root's home, which
# quenvar may not enter, prints pactester's answers and publishes nothing;
# then the service publishes it as quenvar.
put /etc/quenvar/proxies.txt <"$scratch/first/proxies.txt"
dry_run=$(sed -n 's/^ *sudo \(runuser -u quenvar -- quenvar-publish --dry-run .*\)$/\1/p' \
  "$source_dir/README.md")
[ -n "$dry_run" ] || fail "the README gives no dry run as quenvar"
said=$(inside sh -c "cd /root && $dry_run" 2>&1) || fail "$dry_run: $said"
expected_answer='PROXY 192.0.2.10:3128; PROXY 192.0.2.11:3128; '
for url in http://example.com/ https://example.com/ http://intranet/; do
  grep -Fxq "$url -> $expected_answer" <<<"$said" || fail "$dry_run printed: $said"
done
[ -z "$(inside find /var/lib/quenvar -mindepth 1)" ] || fail "the dry run left: $(inside ls -A /var/lib/quenvar)"
inside systemctl start quenvar-publish.service ||
  fail "the service failed: $(inside journalctl -u quenvar-publish --no-pager)"
check_file /var/lib/quenvar/proxy.pac "$scratch/first/proxies.pac"
[ "$(inside stat -c '%a %U %G' /var/lib/quenvar/proxy.pac)" = "644 quenvar quenvar" ] ||
  fail "proxy.pac: $(inside stat -c '%a %U %G' /var/lib/quenvar/proxy.pac)"

# Prints a unit's property $2.
property() {
  inside systemctl show -P "$2" "$1"
}
# Prints the journal of unit $1.
journal() {
  inside journalctl -u "$1" --no-pager
}
watch=quenvar-publish-watch.service

# The README's set-up: the watch service on, and the timer as a safety net.
# The watch is ready once it has published the list at its start; then it
# publishes each change by itself.
inside systemctl enable --now "$watch" quenvar-publish.timer >/dev/null 2>&1 ||
  fail "systemctl enable --now: $(inside systemctl status "$watch" --no-pager)"
[ "$(property "$watch" ActiveState)" = active ] || fail "the watch is not running: $(journal "$watch")"
put /etc/quenvar/proxies.txt <"$scratch/changed/proxies.txt"
eventually same_file /var/lib/quenvar/proxy.pac "$scratch/changed/proxies.pac" ||
  fail "the changed list was not published: $(journal "$watch")"
# Read whole before grep looks: grep -q ends at the first match, and under
# pipefail the writer that its end cut off would fail the test.
timers=$(inside systemctl list-timers --all --no-pager)
grep -q 'quenvar-publish\.timer' <<<"$timers" || fail "the timer is not listed: $timers"

# Twenty starts 0.1 s apart, as a script of the administrator's may ask for
# them, all run: no start limit leaves the service failed. (Only a unit
# that stays loaded, as the timer keeps it, counts its starts.)
for start in $(seq 1 20); do
  inside systemctl start quenvar-publish.service ||
    fail "start $start of twenty failed: $(inside systemctl status quenvar-publish.service --no-pager)"
  sleep 0.1
done
! inside systemctl is-failed --quiet quenvar-publish.service ||
  fail "twenty starts left the service failed: $(inside systemctl status quenvar-publish.service --no-pager)"

# Edit sequences of the list and its common.txt, written in place, by
# rename and by slow writers, with pauses of 0 to 300 ms: after each, PAC
# holds within 2 s what the built converter makes of the last state, byte
# for byte (tools/edit_sequences.sh says how they are made). The seed is
# new each run and said on failure; QUENVAR_EDIT_SEED makes a run again.
sequences=100
seed=${QUENVAR_EDIT_SEED:-$((RANDOM * 32768 + RANDOM))}
bash "$source_dir/tools/edit_sequences.sh" "$sequences" "$seed" "$build/Quenvar" "$scratch/sequences"
tar -C "$scratch" -cf - sequences | inside tar -C /root -xf -
put /root/edit_sequences_run.sh <"$source_dir/tools/edit_sequences_run.sh"
# Bounded by the runner, which stops at the first sequence not published
# within 2 s: the pauses and slow writes take about two minutes.
timeout 600 nsenter -t "$init_pid" -a -r -w /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin \
  sh /root/edit_sequences_run.sh /root/sequences /etc/quenvar /var/lib/quenvar/proxy.pac \
  >"$scratch/sequences.out" 2>&1 ||
  fail "edit sequences (seed $seed): $(tail -n 12 "$scratch/sequences.out")
$(journal "$watch" | tail -n 5)"
published=$(grep -c '^[0-9]* [0-9]*$' "$scratch/sequences.out")
[ "$published" = "$sequences" ] ||
  fail "$published of $sequences edit sequences published (seed $seed): $(cat "$scratch/sequences.out")"
slowest=$(sort -n -k 2 "$scratch/sequences.out" | tail -n 1 | cut -d ' ' -f 2)
inside rm -f /etc/quenvar/common.txt

# Twenty saves 0.1 s apart: every unit stays active, or inactive and not
# failed, the watch never restarted, and the last save is published.
mkdir "$scratch/burst"
for save in $(seq 1 20); do
  printf '192.0.2.%d:3128\n198.51.100.%d:8080\n' "$save" "$save" >"$scratch/burst/save$save"
done
cp "$scratch/burst/save20" "$scratch/burst/proxies.txt"
(cd "$scratch/burst" && "$build/Quenvar" proxies.txt proxies.pac >/dev/null)
tar -C "$scratch" -cf - burst | inside tar -C /root -xf -
inside sh -c 'for save in $(seq 1 20); do cat /root/burst/save$save >/etc/quenvar/proxies.txt; sleep 0.1; done'
eventually same_file /var/lib/quenvar/proxy.pac "$scratch/burst/proxies.pac" ||
  fail "the last save of twenty was not published: $(journal "$watch" | tail -n 5)"
for unit in "$watch" quenvar-publish.timer; do
  inside systemctl is-active --quiet "$unit" || fail "$unit is not active after twenty saves"
done
for unit in "$watch" quenvar-publish.timer quenvar-publish.service; do
  ! inside systemctl is-failed --quiet "$unit" || fail "$unit failed after twenty saves"
done
failed=$(inside systemctl --failed --plain --no-legend)
! grep -q quenvar <<<"$failed" || fail "units failed after twenty saves: $failed"
[ "$(property "$watch" NRestarts)" = 0 ] || fail "the watch restarted: $(journal "$watch" | tail -n 5)"

# The status line: the last publish, then a refusal. A list of only a
# comment line gives a PAC file whose answer names no proxy: the check
# refuses it, PAC stays, the watch runs on and its journal says why; the
# next good list publishes again.
status_line() {
  property "$watch" StatusText
}
# Prints what systemctl status says of the watch. (Where the namespaces
# hide its processes from it, it says so on standard error.)
watch_status() {
  inside systemctl status "$watch" --no-pager 2>"$scratch/status.err" ||
    fail "systemctl status $watch: $(cat "$scratch/status.err")"
}
published_status='^published /var/lib/quenvar/proxy\.pac \(2 proxies\) at [0-9]{2}:[0-9]{2}:[0-9]{2}$'
[[ $(status_line) =~ $published_status ]] || fail "the watch's status: $(status_line)"
status=$(watch_status)
grep -Eq '^ *Status: "published /var/lib/quenvar/proxy\.pac \(2 proxies\) at ' <<<"$status" ||
  fail "systemctl status shows no publish: $status"
refusal='/var/lib/quenvar/proxy.pac was left as it was'
refused_status() {
  [[ $(status_line) == "refused: "*"$refusal" ]]
}
printf '# the proxies are down\n' | put /etc/quenvar/proxies.txt
eventually refused_status || fail "no refusal in the status: $(status_line)"
status=$(watch_status)
grep -Fq 'Status: "refused: ' <<<"$status" || fail "systemctl status shows no refusal: $status"
grep -qF "$refusal" <<<"$(journal "$watch")" || fail "no refusal in the journal: $(journal "$watch")"
check_file /var/lib/quenvar/proxy.pac "$scratch/burst/proxies.pac"
inside systemctl is-active --quiet "$watch" || fail "the refusal ended the watch: $(journal "$watch")"
put /etc/quenvar/proxies.txt <"$scratch/changed/proxies.txt"
eventually same_file /var/lib/quenvar/proxy.pac "$scratch/changed/proxies.pac" ||
  fail "the good list after a refusal was not published: $(journal "$watch" | tail -n 3)"
[[ $(status_line) == "published /var/lib/quenvar/proxy.pac (3 proxies) at "* ]] ||
  fail "the status after the good list: $(status_line)"

# A watch that dies is started again after RestartSec=, and publishes at
# its start what changed while it was away.
old_pid=$(property "$watch" MainPID)
inside sh -c 'kill -KILL "$1"' kill "$old_pid"
put /etc/quenvar/proxies.txt <"$scratch/first/proxies.txt"
eventually same_file /var/lib/quenvar/proxy.pac "$scratch/first/proxies.pac" ||
  fail "the watch did not come back: $(journal "$watch" | tail -n 5)"
[ "$(property "$watch" NRestarts)" = 1 ] && [ "$(property "$watch" MainPID)" != "$old_pid" ] ||
  fail "the watch was not restarted: $(inside systemctl status "$watch" --no-pager)"
put /etc/quenvar/proxies.txt <"$scratch/changed/proxies.txt"
eventually same_file /var/lib/quenvar/proxy.pac "$scratch/changed/proxies.pac" ||
  fail "the restarted watch did not publish a change: $(journal "$watch" | tail -n 3)"

# A PAC file that root wrote by hand into quenvar's folder is replaced by
# the watch's publish as quenvar, under its system call filter, with a file
# of quenvar's own and the old mode: nothing has to give it root's group.
inside rm /var/lib/quenvar/proxy.pac
put /var/lib/quenvar/proxy.pac <"$scratch/first/proxies.pac"
inside chmod 0604 /var/lib/quenvar/proxy.pac
[ "$(inside stat -c '%a %U %G' /var/lib/quenvar/proxy.pac)" = "604 root root" ] ||
  fail "root's proxy.pac: $(inside stat -c '%a %U %G' /var/lib/quenvar/proxy.pac)"
put /etc/quenvar/proxies.txt <"$scratch/changed/proxies.txt"
eventually same_file /var/lib/quenvar/proxy.pac "$scratch/changed/proxies.pac" ||
  fail "root's PAC file was not replaced: $(journal "$watch" | tail -3)"
[ "$(inside stat -c '%a %U %G' /var/lib/quenvar/proxy.pac)" = "604 quenvar quenvar" ] ||
  fail "proxy.pac over root's: $(inside stat -c '%a %U %G' /var/lib/quenvar/proxy.pac)"

# The sandbox of each service, as this systemd rates it.
exposure=""
for unit in quenvar-publish.service "$watch"; do
  inside systemd-analyze security --no-pager "$unit" >"$scratch/security.txt" 2>&1 ||
    fail "systemd-analyze security $unit: $(cat "$scratch/security.txt")"
  score=$(sed -n "s/.*Overall exposure level for ${unit//./\\.}: \([0-9.]*\).*/\1/p" \
    "$scratch/security.txt")
  [ -n "$score" ] || fail "no exposure level for $unit: $(cat "$scratch/security.txt")"
  awk -v score="$score" 'BEGIN { exit !(score <= 1.0) }' ||
    fail "exposure level $score of $unit: $(cat "$scratch/security.txt")"
  exposure+="${exposure:+, }$unit $score"
done
# The figures hold for this systemd: another version weighs the settings
# otherwise.
systemd_version=$(inside systemctl --version | sed -n 1p)

# The example drop-in, its PAC file and common file lines taken up, moves PAC
# to another folder of quenvar's: for the oneshot, then, the same file in
# its own folder, for the watch once it is restarted.
put /etc/quenvar/common-for-libproxy.txt <"$source_dir/examples/common-for-libproxy.txt"
put /etc/quenvar/proxies.txt <"$scratch/first/proxies.txt"
eventually same_file /var/lib/quenvar/proxy.pac "$scratch/first/proxies.pac" ||
  fail "the list was not published again: $(journal "$watch")"
# The drop-in's folder, made by the command in its comment.
example=/usr/share/doc/quenvar/examples/systemd/local.conf
make_folder=$(inside sed -n 's|^#   \(install -d .* /srv/quenvar\)$|\1|p' "$example")
[ -n "$make_folder" ] || fail "the example drop-in says not how to make /srv/quenvar"
inside sh -c "$make_folder"
dropin=/etc/systemd/system/quenvar-publish.service.d/local.conf
watch_dropin=/etc/systemd/system/$watch.d/local.conf
inside mkdir -p "${dropin%/*}" "${watch_dropin%/*}"
inside sed -e 's|^#\(Environment=QUENVAR_PAC=\)|\1|' -e 's|^#\(ReadWritePaths=\)|\1|' \
  -e 's|^#\(Environment=QUENVAR_COMMON=\)|\1|' "$example" | put "$dropin"
for line in Environment=QUENVAR_PAC=/srv/quenvar/proxy.pac ReadWritePaths=/srv/quenvar \
  Environment=QUENVAR_COMMON=/etc/quenvar/common-for-libproxy.txt; do
  inside grep -Fxq -- "$line" "$dropin" || fail "the example drop-in has no line: #$line"
done
inside systemctl daemon-reload
inside systemctl start quenvar-publish.service ||
  fail "the service with the drop-in failed: $(journal quenvar-publish.service)"
check_file /srv/quenvar/proxy.pac "$scratch/common/proxies.pac"
[ "$(inside stat -c '%U %G' /srv/quenvar/proxy.pac)" = "quenvar quenvar" ] ||
  fail "/srv/quenvar/proxy.pac: $(inside stat -c '%U %G' /srv/quenvar/proxy.pac)"
inside rm /srv/quenvar/proxy.pac
inside cp "$dropin" "$watch_dropin"
inside systemctl daemon-reload
inside systemctl restart "$watch" || fail "the watch with the drop-in failed: $(journal "$watch")"
check_file /srv/quenvar/proxy.pac "$scratch/common/proxies.pac"
[ "$(inside stat -c '%U %G' /srv/quenvar/proxy.pac)" = "quenvar quenvar" ] ||
  fail "/srv/quenvar/proxy.pac from the watch: $(inside stat -c '%U %G' /srv/quenvar/proxy.pac)"

# An old PAC file's group that quenvar may not give to the new one: the
# sandbox's filter makes that chown fail rather than kill the run, so the
# run says why, PAC stays and no temporary file is left; the watch runs on,
# and the oneshot run fails.
inside chgrp www-data /srv/quenvar/proxy.pac
put /etc/quenvar/proxies.txt <"$scratch/changed/proxies.txt"
group_refusal='the group of /srv/quenvar/proxy.pac: Operation not permitted'
group_refused() {
  grep -Fq "$group_refusal" <<<"$(journal "$1")"
}
eventually group_refused "$watch" || fail "no refused group: $(journal "$watch")"
check_file /srv/quenvar/proxy.pac "$scratch/common/proxies.pac"
[ "$(inside ls -A /srv/quenvar)" = proxy.pac ] || fail "left in /srv/quenvar: $(inside ls -A /srv/quenvar)"
inside systemctl is-active --quiet "$watch" || fail "the refused group ended the watch: $(journal "$watch")"
! inside systemctl start quenvar-publish.service 2>/dev/null || fail "the oneshot gave the group"
group_refused quenvar-publish.service || fail "no refused group: $(journal quenvar-publish.service)"
check_file /srv/quenvar/proxy.pac "$scratch/common/proxies.pac"

# nginx as Debian ships it, the snippet included in its default site, serves
# the PAC file by address over IPv4 and IPv6.
inside cp /usr/share/doc/quenvar/examples/nginx/quenvar.conf /etc/nginx/snippets/quenvar.conf
site=/etc/nginx/sites-available/default
inside sed -i 's|^\tserver_name _;$|&\n\tinclude snippets/quenvar.conf;|' "$site"
inside grep -q 'include snippets/quenvar.conf;' "$site" || fail "no server_name _; in $site"
inside nginx -t >"$scratch/nginx-t.log" 2>&1 || fail "nginx -t: $(cat "$scratch/nginx-t.log")"
inside systemctl restart nginx.service || fail "nginx: $(inside systemctl status nginx --no-pager)"
inside cat /var/lib/quenvar/proxy.pac >"$scratch/served.pac"
for address in 127.0.0.1 '[::1]'; do
  for path in /proxy.pac /wpad.dat; do
    url=http://$address$path
    inside curl -fsS -D "/tmp/headers" "$url" >"$scratch/body" || fail "curl $url"
    cmp -s "$scratch/body" "$scratch/served.pac" || fail "$url gave: $(cat "$scratch/body")"
    headers=$(inside cat /tmp/headers | tr -d '\r')
    grep -qix 'content-type: application/x-ns-proxy-autoconfig' <<<"$headers" ||
      fail "$url: $headers"
    grep -qix 'cache-control: no-cache' <<<"$headers" || fail "$url: $headers"
  done
done

# A stop ends the watch with status 0, not failed. (userdel below refuses a
# user whose process runs.)
inside systemctl stop "$watch"
[ "$(property "$watch" ActiveState) $(property "$watch" Result) $(property "$watch" ExecMainStatus)" = \
  "inactive success 0" ] || fail "the stopped watch: $(inside systemctl status "$watch" --no-pager)"

# Where there is no systemd-sysusers, the postinst makes the same user and
# group with adduser: here with systemd-sysusers moved out of the way, after
# the first user is gone.
inside userdel quenvar
! inside getent group quenvar >/dev/null || inside groupdel quenvar
sysusers=$(inside sh -c 'command -v systemd-sysusers')
inside mv "$sysusers" "$sysusers.away"
inside /var/lib/dpkg/info/quenvar.postinst configure >"$scratch/postinst.log" 2>&1 ||
  fail "postinst with adduser: $(cat "$scratch/postinst.log")"
inside mv "$sysusers.away" "$sysusers"
user=$(inside getent passwd quenvar) || fail "no user quenvar from adduser"
[[ $user == quenvar:x:*:*:Quenvar\ PAC\ publisher*:/var/lib/quenvar:/usr/sbin/nologin ]] ||
  fail "the user quenvar from adduser: $user"
[ "$(inside id -gn quenvar)" = quenvar ] || fail "adduser gave quenvar the group $(inside id -gn quenvar)"
inside systemctl start "$watch" || fail "the watch did not start again: $(journal "$watch" | tail -n 3)"

# The package's life from here on: removed, purged, installed again and
# upgraded twice. Before the removal the watch and the timer run, enabled,
# and the oneshot service has failed (its last run refused the group).
for unit in "$watch" quenvar-publish.timer; do
  inside systemctl is-enabled --quiet "$unit" || fail "$unit is not enabled"
  inside systemctl is-active --quiet "$unit" || fail "$unit is not running"
done
inside systemctl is-failed --quiet quenvar-publish.service ||
  fail "the service has not failed: $(inside systemctl status quenvar-publish.service --no-pager)"

# dpkg's state of the package: "ii " installed, "rc " removed with its
# configuration kept, empty once purged.
package_state() {
  inside dpkg-query -W -f '${db:Status-Abbrev}' quenvar 2>/dev/null || true
}
# True when systemd has no unit of the package loaded.
no_units_loaded() {
  [ -z "$(inside systemctl list-units --all --plain --no-legend 'quenvar*')" ]
}
# Fails unless systemd has no unit of the package loaded, failed ones
# included, and /etc/systemd/system no link of theirs and no dangling link.
# systemd forgets a unit on a later turn of its loop, not at once.
check_units_gone() {
  local when=$1 left
  eventually no_units_loaded ||
    fail "units loaded $when: $(inside systemctl list-units --all --plain --no-legend 'quenvar*')"
  left=$(inside systemctl --failed --plain --no-legend)
  ! grep -q quenvar <<<"$left" || fail "units failed $when: $left"
  left=$(inside find /etc/systemd/system \( -type l -name 'quenvar*' \) -o -xtype l)
  [ -z "$left" ] || fail "links left in /etc/systemd/system $when: $left"
}
apt_get() {
  inside apt-get --yes "$@" >"$scratch/apt.log" 2>&1 || fail "apt-get $*: $(cat "$scratch/apt.log")"
}

# Removed: the units stopped, disabled, forgotten and no longer failed; the
# published file, the list and the drop-in stay, and so does the user.
apt_get remove quenvar
[ "$(package_state)" = "rc " ] || fail "after apt-get remove, dpkg says: $(package_state)"
check_units_gone "after the removal"
inside test -f /var/lib/quenvar/proxy.pac || fail "the removal took /var/lib/quenvar/proxy.pac"
inside test -f /etc/quenvar/proxies.txt || fail "the removal took the list"
inside test -f "$dropin" || fail "the removal took the drop-in"
inside test -f "$watch_dropin" || fail "the removal took the watch's drop-in"

# Purged, with the program files gone: /var/lib/quenvar goes with what it
# holds, /etc/quenvar stays with the administrator's list, and says so.
# The timer's stamp, as its first run leaves it, and a record of
# deb-systemd-helper's, as a build that enabled a unit with it leaves one,
# go too.
inside touch /var/lib/systemd/timers/stamp-quenvar-publish.timer
inside mkdir -p /var/lib/systemd/deb-systemd-helper-enabled
echo /etc/systemd/system/timers.target.wants/quenvar-publish.timer |
  put /var/lib/systemd/deb-systemd-helper-enabled/quenvar-publish.timer.dsh-also
apt_get purge quenvar
[ -z "$(package_state)" ] || fail "after apt-get purge, dpkg says: $(package_state)"
check_units_gone "after the purge"
left=$(inside find /var/lib/systemd -name '*quenvar*')
[ -z "$left" ] || fail "the purge left in /var/lib/systemd: $left"
! inside test -e /var/lib/quenvar || fail "the purge left /var/lib/quenvar: $(inside ls -A /var/lib/quenvar)"
inside test -f /etc/quenvar/proxies.txt || fail "the purge took the list"
grep -Fq '/etc/quenvar/ holds files of yours, so it stays' "$scratch/apt.log" ||
  fail "the purge did not say why /etc/quenvar stays: $(cat "$scratch/apt.log")"
inside test -f "$dropin" || fail "the purge took the drop-in"
inside test -f "$watch_dropin" || fail "the purge took the watch's drop-in"
inside getent passwd quenvar >/dev/null || fail "the purge took the user quenvar"

# Installed again, without the drop-ins: nothing is enabled or started
# until the README's steps; the watch then publishes the list at its start
# into a new /var/lib/quenvar.
inside rm -r "${dropin%/*}" "${watch_dropin%/*}"
inside dpkg -i /root/quenvar.deb >"$scratch/dpkg.log" 2>&1 || fail "dpkg -i again: $(cat "$scratch/dpkg.log")"
[ "$(inside stat -c '%a %U %G' /var/lib/quenvar)" = "755 quenvar quenvar" ] ||
  fail "/var/lib/quenvar again: $(inside stat -c '%a %U %G' /var/lib/quenvar)"
for unit in "$watch" quenvar-publish.timer; do
  ! inside systemctl is-enabled --quiet "$unit" || fail "$unit was enabled again by the installation"
  ! inside systemctl is-active --quiet "$unit" || fail "$unit was started by the installation"
done
inside systemctl enable --now "$watch" quenvar-publish.timer >/dev/null 2>&1 ||
  fail "systemctl enable --now after the new installation: $(journal "$watch" | tail -3)"
check_file /var/lib/quenvar/proxy.pac "$scratch/changed/proxies.pac"

# Later builds: the .deb with version $1, its programs and units written
# anew by dpkg.
later_deb() {
  local version=$1 tree=$scratch/deb-$1
  dpkg-deb -R "${debs[0]}" "$tree"
  sed -i "s/^Version: .*/Version: $version/" "$tree/DEBIAN/control"
  dpkg-deb --root-owner-group -b "$tree" "$scratch/quenvar_$version.deb" >/dev/null
  put "/root/quenvar_$version.deb" <"$scratch/quenvar_$version.deb"
}
units=(quenvar-publish.service quenvar-publish.timer "$watch")
# Installs build $1 over the one installed: systemd has read every unit file
# again, the units $2... that run now run again, started anew, and no other
# unit of the package runs.
upgrade_to() {
  local version=$1 unit
  shift
  declare -A invocation=()
  for unit in "$@"; do
    invocation[$unit]=$(property "$unit" InvocationID)
  done
  inside dpkg -i "/root/quenvar_$version.deb" >"$scratch/dpkg.log" 2>&1 ||
    fail "dpkg -i $version: $(cat "$scratch/dpkg.log")"
  [ "$(inside dpkg-query -W -f '${Version}' quenvar)" = "$version" ] || fail "$version was not installed"
  for unit in "${units[@]}"; do
    [ "$(property "$unit" NeedDaemonReload)" = no ] || fail "$unit is not read again after $version"
    if [ -n "${invocation[$unit]+set}" ]; then
      inside systemctl is-active --quiet "$unit" || fail "$unit is not running after $version"
      [ "$(property "$unit" InvocationID)" != "${invocation[$unit]}" ] ||
        fail "$unit was not restarted by $version"
    else
      ! inside systemctl is-active --quiet "$unit" || fail "$unit was started by $version"
    fi
  done
}
# Fails unless the watch's main process, not $1, runs the program file that
# the package holds now (dpkg writes each file anew), with the unit's
# command line.
check_watch_runs_installed() {
  local before=$1 pid program running
  pid=$(property "$watch" MainPID)
  [ "$pid" != 0 ] && [ "$pid" != "$before" ] || fail "the watch was not restarted (main PID $before, then $pid)"
  program=$(inside stat -c '%d:%i' /usr/bin/quenvar-publish)
  running=$(inside stat -L -c '%d:%i' "/proc/$pid/exe")
  [ "$running" = "$program" ] ||
    fail "the watch runs another program file ($running) than /usr/bin/quenvar-publish ($program)"
  command_line=$(inside cat "/proc/$pid/cmdline" | tr '\0' ' ')
  [ "$command_line" = "/usr/bin/quenvar-publish --watch /etc/quenvar/proxies.txt /var/lib/quenvar/proxy.pac " ] ||
    fail "the watch runs: $command_line"
}
later_deb 1.0.0+later1
later_deb 1.0.0+later2

# The first upgrade restarts the watch with the new program; the timer,
# enabled but stopped by hand, stays stopped, and so does the oneshot.
watch_pid=$(property "$watch" MainPID)
inside systemctl stop quenvar-publish.timer
upgrade_to 1.0.0+later1 "$watch"
check_watch_runs_installed "$watch_pid"
inside systemctl start quenvar-publish.timer

# The second restarts both, and the new watch publishes a changed list.
watch_pid=$(property "$watch" MainPID)
upgrade_to 1.0.0+later2 quenvar-publish.timer "$watch"
check_watch_runs_installed "$watch_pid"
put /etc/quenvar/proxies.txt <"$scratch/first/proxies.txt"
eventually same_file /var/lib/quenvar/proxy.pac "$scratch/first/proxies.pac" ||
  fail "no publish after the upgrade: $(journal "$watch" | tail -3)"

# Purged straight from installed, /etc/quenvar emptied first: the running
# watch is stopped with the others, and both folders go.
watch_pid=$(property "$watch" MainPID)
inside find /etc/quenvar -mindepth 1 -delete
apt_get purge quenvar
[ -z "$(package_state)" ] || fail "after the last apt-get purge, dpkg says: $(package_state)"
check_units_gone "after the purge from installed"
! inside test -e "/proc/$watch_pid" || fail "the watch's process outlived the purge"
! inside test -e /var/lib/quenvar || fail "the purge from installed left /var/lib/quenvar"
! inside test -e /etc/quenvar || fail "the purge from installed left the empty /etc/quenvar"

# An older package, with a path unit in place of the watch, set up as its
# README said (path unit and timer on), then upgraded to this one: the
# path unit is stopped and forgotten, its link goes and leaves no dangling
# link, and the watch service is enabled and runs in its place.
tree=$scratch/deb-0.9.0
dpkg-deb -R "${debs[0]}" "$tree"
sed -i "s/^Version: .*/Version: 0.9.0/" "$tree/DEBIAN/control"
rm "$tree/usr/lib/systemd/system/$watch"
printf '%s\n' '[Unit]' 'Description=Publish the PAC file when the proxy list changes' '[Path]' \
  'PathChanged=/etc/quenvar/' 'Unit=quenvar-publish.service' '[Install]' 'WantedBy=paths.target' \
  >"$tree/usr/lib/systemd/system/quenvar-publish.path"
(cd "$tree" && find usr -type f -exec md5sum {} + | LC_ALL=C sort -k 2) >"$tree/DEBIAN/md5sums"
dpkg-deb --root-owner-group -b "$tree" "$scratch/quenvar_0.9.0.deb" >/dev/null
put /root/quenvar_0.9.0.deb <"$scratch/quenvar_0.9.0.deb"
inside dpkg -i /root/quenvar_0.9.0.deb >"$scratch/dpkg.log" 2>&1 || fail "dpkg -i 0.9.0: $(cat "$scratch/dpkg.log")"
put /etc/quenvar/proxies.txt <"$scratch/first/proxies.txt"
inside systemctl enable --now quenvar-publish.path quenvar-publish.timer >/dev/null 2>&1 ||
  fail "systemctl enable --now quenvar-publish.path with 0.9.0"
put /etc/quenvar/proxies.txt <"$scratch/changed/proxies.txt"
eventually same_file /var/lib/quenvar/proxy.pac "$scratch/changed/proxies.pac" ||
  fail "the path unit of 0.9.0 did not publish: $(journal quenvar-publish.service | tail -3)"
inside dpkg -i /root/quenvar.deb >"$scratch/dpkg.log" 2>&1 || fail "dpkg -i over 0.9.0: $(cat "$scratch/dpkg.log")"
grep -Fq "quenvar-publish-watch.service, enabled in its place" "$scratch/dpkg.log" ||
  fail "the upgrade did not say that the watch took the path unit's place: $(cat "$scratch/dpkg.log")"
path_unit_gone() {
  [ -z "$(inside systemctl list-units --all --plain --no-legend quenvar-publish.path)" ]
}
eventually path_unit_gone ||
  fail "the path unit is still loaded after the upgrade: $(inside systemctl status quenvar-publish.path --no-pager)"
left=$(inside find /etc/systemd/system -name 'quenvar-publish.path' -o -xtype l)
[ -z "$left" ] || fail "links left in /etc/systemd/system after the upgrade: $left"
inside systemctl is-enabled --quiet "$watch" || fail "the upgrade did not enable the watch"
inside systemctl is-active --quiet "$watch" || fail "the upgrade did not start the watch: $(journal "$watch")"
inside systemctl is-active --quiet quenvar-publish.timer || fail "the upgrade stopped the timer"
put /etc/quenvar/proxies.txt <"$scratch/first/proxies.txt"
eventually same_file /var/lib/quenvar/proxy.pac "$scratch/first/proxies.pac" ||
  fail "the watch in the path unit's place did not publish: $(journal "$watch" | tail -3)"
inside find /etc/quenvar -mindepth 1 -delete
apt_get purge quenvar
check_units_gone "after the last purge"

echo "systemd boot: installed, published, refused, moved and served; exposure levels $exposure" \
  "under $systemd_version;" \
  "$sequences edit sequences published (seed $seed), the slowest in $slowest ms;" \
  "removed, purged, installed again, upgraded twice and over a path unit"
