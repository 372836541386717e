#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs both packages into a scratch root, uses them as an office would, purges them and
# checks what is left. Usage: tst_install.sh PACKAGE_FOLDER
#
# The scratch root is this machine's own system seen through a copy-on-write overlay, in mount,
# network and process namespaces of the test's own: dpkg, the maintainer scripts and the
# programs run chrooted in it, every write lands in a memory-backed layer, and that layer shows
# afterwards exactly what installing and purging left behind. The packages' dependencies are
# the ones this machine has installed (scripts/debian-packages.txt). Only loopback exists.
# Exit 77: the machine cannot make the namespaces or the overlay (needs root).
set -euo pipefail

skip() {
    echo "SKIP: $*"
    exit 77
}
fail() {
    echo "FAIL: $*"
    exit 1
}
step() { echo "--- $*"; }

packages="$(cd "${1:?usage: tst_install.sh PACKAGE_FOLDER}" && pwd)"
user=kelvarin-operador

if [ -z "${KELVARIN_INSTALL_INSIDE:-}" ]; then
    [ "$(id -u)" -eq 0 ] || skip "installing into a scratch root needs root (mount, chroot)"
    for tool in unshare chroot setpriv dpkg getcap useradd ip; do
        command -v "$tool" >/dev/null || skip "$tool is not installed"
    done
    if dpkg-query -W -f='${Status}\n' kelvarin kelvarin-agent 2>/dev/null | grep -q 'ok installed'; then
        skip "kelvarin or kelvarin-agent is installed on this machine itself"
    fi
    unshare --mount --net --pid --fork true 2>/dev/null || skip "no private mount, network and process namespaces here"
    exec unshare --mount --net --pid --fork --mount-proc --propagation private \
        env KELVARIN_INSTALL_INSIDE=1 "$0" "$@"
fi

# ---- Inside the namespaces: build the scratch root --------------------------------------------
work="$(mktemp -d /tmp/kelvarin-install.XXXXXX)"
cleanup() {
    umount -R "$work" 2>/dev/null || umount -lR "$work" 2>/dev/null || true
    rmdir "$work" 2>/dev/null || true
}
trap cleanup EXIT
mount -t tmpfs -o mode=0755 kelvarin-install "$work"
mkdir "$work/upper" "$work/overlay-work" "$work/root"
mount -t overlay kelvarin-install -o "lowerdir=/,upperdir=$work/upper,workdir=$work/overlay-work" "$work/root" \
    || skip "no overlay file system over / here"
root="$work/root"
mount --rbind /dev "$root/dev"
mount -t proc proc "$root/proc"
mount -t tmpfs -o mode=1777 tmp "$root/tmp"
mount -t tmpfs -o mode=0755 run "$root/run"
ip link set lo up

in_root() { chroot "$root" env PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"; }

# An ordinary user, and a systemctl in front of the real one that only writes down what the
# maintainer scripts ask of the running manager: nothing here runs systemd, and the scripts must
# not start the agent before its configuration names a server. Enabling, presets and the like
# go to the real systemctl, which does them on the files.
in_root id -u "$user" >/dev/null 2>&1 && fail "this machine already has a user $user"
in_root useradd --create-home --user-group --shell /bin/sh "$user"
user_uid="$(in_root id -u "$user")"
home="/home/$user"
mkdir -p "$root/run/systemd/system" "$root/run/user/$user_uid"
in_root chown "$user:$user" "/run/user/$user_uid"
chmod 0700 "$root/run/user/$user_uid"
mount -t tmpfs -o mode=0755 stubs "$root/usr/local/sbin"
cat >"$root/usr/local/sbin/systemctl" <<'EOF'
#!/bin/sh
echo "systemctl $*" >>/tmp/systemctl.log
for word in "$@"; do
    case "$word" in
    start | restart | try-restart | reload | stop | daemon-reload) exit 0 ;;
    is-active) exit 3 ;;
    esac
done
exec /usr/bin/systemctl "$@"
EOF
chmod 0755 "$root/usr/local/sbin/systemctl"
: >"$root/tmp/systemctl.log"
# A container's policy-rc.d forbids starting services; this root's stand-in systemctl allows it.
if [ -e "$root/usr/sbin/policy-rc.d" ]; then
    printf '#!/bin/sh\nexit 0\n' >"$root/tmp/policy-rc.d"
    chmod 0755 "$root/tmp/policy-rc.d"
    mount --bind "$root/tmp/policy-rc.d" "$root/usr/sbin/policy-rc.d"
fi

# What the layer holds before the packages come: the user and nothing else.
# One line an entry: path, type and mode, and for a file its checksum.
snapshot() {
    (
        cd "$work/upper"
        find . -mindepth 1 -printf '%p %y %m\n'
        find . -type f -print0 | xargs -0 -r md5sum | awk '{ print $2 " f md5 " $1 }'
    ) | LC_ALL=C sort
}
snapshot >"$work/before"

# ---- Install ----------------------------------------------------------------------------------
step "dpkg -i"
mkdir "$root/tmp/packages"
cp "$packages"/kelvarin_*.deb "$packages"/kelvarin-agent_*.deb "$root/tmp/packages/"
in_root sh -c 'dpkg -i /tmp/packages/*.deb' >"$root/tmp/dpkg-install.log" 2>&1 \
    || { cat "$root/tmp/dpkg-install.log"; fail "dpkg -i failed"; }
cat "$root/tmp/dpkg-install.log"

step "files in place"
for file in /usr/bin/kelvarin /usr/bin/kelvarin-banco /usr/sbin/kelvarin-agent \
    /usr/share/applications/kelvarin.desktop /usr/share/icons/hicolor/scalable/apps/kelvarin.svg \
    /usr/share/metainfo/org.kelvarin.Kelvarin.metainfo.xml \
    /usr/share/man/man1/kelvarin.1.gz /usr/share/man/man1/kelvarin-banco.1.gz \
    /usr/share/man/man8/kelvarin-agent.8.gz \
    /usr/share/doc/kelvarin/copyright /usr/share/doc/kelvarin/changelog.gz \
    /usr/share/doc/kelvarin-agent/copyright /usr/share/doc/kelvarin-agent/changelog.gz \
    /etc/kelvarin-agent.conf /lib/systemd/system/kelvarin-agent.service \
    /usr/lib/systemd/user/kelvarin-ligar.service /usr/lib/systemd/user/kelvarin-ligar.timer \
    /usr/lib/systemd/user/kelvarin-agenda.service /usr/lib/systemd/user/kelvarin-agenda.timer; do
    [ -f "$root$file" ] || fail "$file is missing"
done
if command -v systemd-analyze >/dev/null; then
    in_root systemd-analyze verify /lib/systemd/system/kelvarin-agent.service \
        || fail "systemd-analyze verify refuses the installed service"
fi
in_root dpkg-query -W -f='${Conffiles}\n' kelvarin-agent | grep -q '^ /etc/kelvarin-agent.conf ' \
    || fail "/etc/kelvarin-agent.conf is not a conffile"
grep -q '^server=$' "$root/etc/kelvarin-agent.conf" || fail "the installed configuration names a server"

step "the wake and plans timers: user units, enabled for nobody"
for timer in kelvarin-ligar.timer kelvarin-agenda.timer; do
    if [ -e "$root/etc/systemd/user/timers.target.wants/$timer" ]; then
        fail "the package enabled $timer for every user"
    fi
done
grep -q '^ExecStart=/usr/bin/kelvarin-banco ligar --todas$' "$root/usr/lib/systemd/user/kelvarin-ligar.service" \
    || fail "the wake service does not run the installed kelvarin-banco"
grep -q '^ExecStart=/usr/bin/kelvarin-banco agenda run --devidos$' "$root/usr/lib/systemd/user/kelvarin-agenda.service" \
    || fail "the plans service does not run the installed kelvarin-banco agenda"
grep -q '^WantedBy=timers.target$' "$root/usr/lib/systemd/user/kelvarin-agenda.timer" \
    || fail "the plans timer cannot be enabled"
if command -v systemd-analyze >/dev/null; then
    in_root systemd-analyze verify /usr/lib/systemd/user/kelvarin-agenda.timer \
        /usr/lib/systemd/user/kelvarin-agenda.service /usr/lib/systemd/user/kelvarin-ligar.timer \
        /usr/lib/systemd/user/kelvarin-ligar.service \
        || fail "systemd-analyze verify refuses the installed user units"
fi
# The installed tool answers the units' command: with no plan stored, nothing is due and it says nothing.
in_root sh -c 'export KELVARIN_BANCO=/tmp/plans-banco; kelvarin-banco init >/dev/null && kelvarin-banco agenda run --devidos' \
    >"$root/tmp/agenda.out" 2>"$root/tmp/agenda.err" \
    || { cat "$root/tmp/agenda.out" "$root/tmp/agenda.err"; fail "kelvarin-banco agenda run --devidos failed"; }
[ ! -s "$root/tmp/agenda.out" ] || { cat "$root/tmp/agenda.out"; fail "agenda run --devidos said something with no plan"; }
rm -rf "$root/tmp/plans-banco" "$root/tmp/agenda.out" "$root/tmp/agenda.err"

step "port 200 capability"
getcap "$root/usr/bin/kelvarin" | grep -q 'cap_net_bind_service[=+]ep' \
    || fail "the postinst gave the console no cap_net_bind_service: $(getcap "$root/usr/bin/kelvarin")"

step "without setcap: the postinst says what to do"
setcap_program="$(in_root sh -c 'command -v setcap')"
: >"$root/tmp/not-a-program"
mount --bind "$root/tmp/not-a-program" "$root$setcap_program"
missing="$(in_root /var/lib/dpkg/info/kelvarin.postinst configure 1.0.0 2>&1)" || fail "the postinst failed without setcap"
umount "$root$setcap_program"
grep -q 'setcap is missing (package libcap2-bin)' <<<"$missing" || fail "no word about the missing setcap: $missing"

step "agent service enabled, not started without a server"
wants="$root/etc/systemd/system/multi-user.target.wants/kelvarin-agent.service"
[ "$(readlink "$wants")" = /lib/systemd/system/kelvarin-agent.service ] || { ls -la "$(dirname "$wants")"; cat "$root/tmp/systemctl.log"; fail "the service is not enabled"; }
grep -q 'set server= in /etc/kelvarin-agent.conf' "$root/tmp/dpkg-install.log" \
    || fail "the postinst did not say how to name the server"
if grep -Eq ' (start|restart) .*kelvarin-agent' "$root/tmp/systemctl.log"; then
    cat "$root/tmp/systemctl.log"
    fail "the postinst started the agent with no server named"
fi

step "configure again with a server named: the agent is started"
sed -i 's/^server=$/server=127.0.0.1/' "$root/etc/kelvarin-agent.conf"
in_root env DPKG_MAINTSCRIPT_PACKAGE=kelvarin-agent DPKG_MAINTSCRIPT_NAME=postinst \
    /var/lib/dpkg/info/kelvarin-agent.postinst configure 1.0.0 >/dev/null
grep -Eq ' (start|restart) .*kelvarin-agent.service' "$root/tmp/systemctl.log" \
    || { cat "$root/tmp/systemctl.log"; fail "the postinst did not start the agent once a server was named"; }

# ---- Use -------------------------------------------------------------------------------------
# A command line that runs what follows it as the user, in a login's environment; an array, so
# that a program started in the background is the job itself and $! its process.
as_user=(chroot "$root" setpriv --reuid="$user" --regid="$user" --init-groups
    env -i HOME="$home" USER="$user" LOGNAME="$user" PATH=/usr/bin:/bin
    XDG_RUNTIME_DIR="/run/user/$user_uid" LANG=C.UTF-8)

step "kelvarin-banco init as $user"
database="$home/.local/share/kelvarin/Banco/"
init_output="$("${as_user[@]}" kelvarin-banco init)" || fail "kelvarin-banco init failed: $init_output"
echo "$init_output"
grep -qxF "Pasta do banco de dados: $database" <<<"$init_output" || fail "init did not use $database"
[ "$(in_root stat -c %U "${database}kelvarin.db")" = "$user" ] || fail "the database does not belong to $user"

# The descriptors of a process that are sockets, as inode numbers.
socket_inodes() { open_files "$1" | sed -n 's/^socket:\[\([0-9]*\)\]$/\1/p'; }
# Whether the process holds the TCP socket in state $2 (hex) with local port $3 (and remote
# port $4, when given), both in decimal.
holds_tcp() {
    local pid="$1" state="$2" local_port remote_port inode
    local_port="$(printf '%04X' "$3")"
    remote_port="$([ -n "${4:-}" ] && printf '%04X' "$4" || echo '....')"
    for inode in $(socket_inodes "$pid"); do
        grep -Eq "^ *[0-9]+: [0-9A-F]{8}:$local_port [0-9A-F]{8}:$remote_port $state ([^ ]+ +){5}$inode " \
            /proc/net/tcp && return 0
    done
    return 1
}
wait_for() {
    local seconds="$1"
    shift
    for _ in $(seq $((seconds * 10))); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

step "the console from the desktop entry's command, as $user, offscreen"
command_line="$(sed -n 's/^Exec=//p' "$root/usr/share/applications/kelvarin.desktop")"
[ -n "$command_line" ] || fail "the desktop entry has no Exec line"
# shellcheck disable=SC2086 # the entry's command, split as a launcher splits it (it has no field codes)
"${as_user[@]}" QT_QPA_PLATFORM=offscreen $command_line >"$work/console.log" 2>&1 &
console=$!
open_files() {
    for fd in /proc/"$1"/fd/*; do
        readlink "$fd" 2>/dev/null
    done
}
console_opened_database() { grep -qxF "$root${database}kelvarin.db" <<<"$(open_files "$console")"; }
wait_for 20 console_opened_database || {
    cat "$work/console.log"
    ls -l /proc/"$console"/fd/ || true
    fail "the console did not open ${database}kelvarin.db"
}
# Port 200 on every interface, as an ordinary user: the capability at work.
wait_for 20 holds_tcp "$console" 0A 200 || {
    cat "$work/console.log"
    fail "the console does not listen on port 200"
}

# Qt's Portuguese texts, when Qt's translations are installed: the console has the catalogue mapped.
catalogue="$(ls "$root"/usr/share/qt*/translations/qtbase_pt_BR.qm 2>/dev/null | head -1 || true)"
if [ -n "$catalogue" ]; then
    grep -qF "${catalogue#"$root"}" /proc/"$console"/maps || fail "the console did not load ${catalogue#"$root"}"
    echo "the console loaded ${catalogue#"$root"}"
else
    echo "qtbase_pt_BR.qm is not installed (qt6-translations-l10n): the standard buttons stay English"
fi

step "the installed agent, dry run, against the console"
printf '; the test agent: everything from the command line\n' >"$root/tmp/agent.conf"
chroot "$root" /usr/sbin/kelvarin-agent --config /tmp/agent.conf --server 127.0.0.1 --port 200 --dry-run \
    >"$work/agent.log" 2>&1 &
agent=$!
agent_connected() { grep -q 'connected to 127.0.0.1:200 (local 127.0.0.1:[0-9]*)' "$work/agent.log"; }
wait_for 20 agent_connected || {
    cat "$work/agent.log"
    fail "the agent did not connect"
}
agent_port="$(sed -n 's/.*connected to 127.0.0.1:200 (local 127.0.0.1:\([0-9]*\)).*/\1/p' "$work/agent.log" | head -1)"
wait_for 10 holds_tcp "$console" 01 200 "$agent_port" \
    || fail "the console holds no connection from the agent's port $agent_port"
echo "the console holds the agent's connection from port $agent_port"
kill -0 "$console" 2>/dev/null || fail "the console ended"
kill "$agent" "$console"
wait "$agent" "$console" 2>/dev/null || true

# ---- Purge -----------------------------------------------------------------------------------
step "dpkg --purge"
: >"$root/tmp/systemctl.log"
in_root dpkg --purge kelvarin kelvarin-agent >"$root/tmp/dpkg-purge.log" 2>&1 \
    || { cat "$root/tmp/dpkg-purge.log"; fail "dpkg --purge failed"; }
cat "$root/tmp/dpkg-purge.log"
grep -q ' stop .*kelvarin-agent.service' "$root/tmp/systemctl.log" || fail "the agent was not stopped on removal"

step "what is left"
snapshot >"$work/after"
# Changed or new entries of the layer, by path; a folder the system has anyway is only there
# because something inside it changed.
LC_ALL=C comm -13 "$work/before" "$work/after" | cut -d' ' -f1 | LC_ALL=C sort -u \
    | while read -r entry; do
        if [ ! -d "$work/upper/$entry" ] || [ ! -d "/${entry#./}" ] || [ -L "/${entry#./}" ]; then
            echo "$entry"
        fi
    done >"$work/left"
[ -f "$root${database}kelvarin.db" ] || fail "the purge took the user's database"
# Allowed: the user's database, dpkg's own records, and the indexes its triggers rebuild.
allowed='^\./home/'"$user"'/\.local($|/share($|/kelvarin($|/Banco($|/kelvarin\.db$))))'
allowed+='|^\./var/lib/dpkg/|^\./var/log/dpkg\.log$|^\./var/cache/man($|/)'
allowed+='|^\./usr/share/icons/hicolor/icon-theme\.cache$|^\./usr/share/applications/mimeinfo\.cache$'
allowed+='|^\./var/lib/systemd($|/deb-systemd-helper-(enabled|masked)$)|^\./etc/systemd/system($|/multi-user\.target\.wants$)'
if grep -Ev "$allowed" "$work/left"; then
    fail "the entries above were left behind"
fi
# Nothing left under the packages' names, and no record of the service's links. man-db's
# cache of formatted pages (a page read, as systemd-analyze verify reads the service's) goes with
# its daily job, as for every package.
if grep -Ev '^\./home/|^\./var/cache/man/' "$work/left" | grep -i kelvarin; then
    fail "the entries above still name the packages"
fi
# The indexes the triggers rebuilt no longer know the packages' files; dpkg's own records and
# log keep their history, as they do of every package.
while read -r entry; do
    case "$entry" in
    ./home/* | ./var/lib/dpkg/* | ./var/log/dpkg.log) continue ;;
    # man-db's trigger updates its index without purging it (mandb -p); its daily job does.
    ./var/cache/man/*) continue ;;
    esac
    if [ -f "$work/upper/$entry" ] && grep -aqi kelvarin "$work/upper/$entry"; then
        fail "$entry still names the packages"
    fi
done <"$work/left"
echo "left behind:"
sed 's/^/  /' "$work/left"
echo "PASS: installed, used and purged"
