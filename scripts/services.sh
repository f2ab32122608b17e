#!/usr/bin/env bash
# Starts and stops the loopback services of the integration tests, without
# systemd. Ports, paths and credentials equal tests/common/testservices.h.
#
# Usage: scripts/services.sh start|stop [--force]|status
#
#   start   starts every service that does not answer on its port yet (one
#           that already answers is left alone), waits until each answers,
#           prints one line per service; exits non-zero if any failed.
#   stop    stops only what `start` started (PID files under $RUN), and only
#           once no other caller of `start` is still alive (several checkouts
#           may share a machine); --force stops them anyway.
#   status  prints which ports answer.
#
# Services (all on 127.0.0.1):
#   Firebird 3   3050  SYSDBA / masterkey; databases in $RUN/fbdata
#   FTP          2100  telvir / telvir-test; root $RUN/ftproot (scripts/ftpserver.py)
#   SSH          2222  telvirtun / tunnel-test; forwarding to 127.0.0.1:3050 only;
#                      host key fingerprint in $RUN/ssh/hostkey.fingerprint
#   HTTP         8089  root $RUN/www, byte ranges (Accept-Ranges: bytes, 206)
#   HTTP         8090  the same root without byte ranges
#   Secret Service     gnome-keyring on a private D-Bus session bus at
#                      unix:path=$RUN/secrets/bus, its login keyring unlocked
#                      with secrets-test; keyrings in $RUN/secrets/data
set -uo pipefail

HERE="$(cd "$(dirname "$0")" && pwd)"
RUN=/tmp/telvir-services
HOST=127.0.0.1

FB_PORT=3050
FB_USER=SYSDBA
FB_PASSWORD=masterkey
FB_DATA="$RUN/fbdata"

FTP_PORT=2100
FTP_USER=telvir
FTP_PASSWORD=telvir-test
FTP_ROOT="$RUN/ftproot"

SSH_PORT=2222
SSH_USER=telvirtun
SSH_PASSWORD=tunnel-test
SSH_DIR="$RUN/ssh"

HTTP_PORT=8089
HTTP_NORANGES_PORT=8090
HTTP_ROOT="$RUN/www"
NGINX_DIR="$RUN/nginx"

SECRETS_DIR="$RUN/secrets"
SECRETS_BUS="unix:path=$SECRETS_DIR/bus"
SECRETS_PASSWORD=secrets-test

WAIT_SECONDS=${TELVIR_SERVICES_WAIT:-30}

log() { printf '%s\n' "$*"; }
warn() { printf 'services.sh: %s\n' "$*" >&2; }

# True when something accepts TCP connections on $HOST:$1.
answers() {
  timeout 2 bash -c "exec 3<>/dev/tcp/$HOST/$1" 2>/dev/null
}

# Waits (bounded) until port $1 answers.
wait_port() {
  local port=$1 i
  for ((i = 0; i < WAIT_SECONDS * 5; i++)); do
    answers "$port" && return 0
    sleep 0.2
  done
  return 1
}

# True when the PID in file $1 is alive and its command line mentions $2.
pid_alive() {
  local file=$1 what=$2 pid
  [ -s "$file" ] || return 1
  pid=$(head -n1 "$file" | tr -dc 0-9)
  [ -n "$pid" ] && [ -r "/proc/$pid/cmdline" ] || return 1
  tr '\0' ' ' <"/proc/$pid/cmdline" | grep -q -- "$what"
}

# Stops the process in PID file $1 if it is alive and is $2; waits for it.
stop_pidfile() {
  local file=$1 what=$2 sig=${3:-TERM} name=${4:-$2} pid i
  if pid_alive "$file" "$what"; then
    pid=$(head -n1 "$file" | tr -dc 0-9)
    kill "-$sig" "$pid" 2>/dev/null
    for ((i = 0; i < 100; i++)); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
      kill -KILL "$pid" 2>/dev/null
      sleep 0.2
    fi
    log "$name: stopped (pid $pid)"
  fi
  rm -f "$file"
}

# ---------------------------------------------------------------- Firebird

fb_bin() {
  local d
  for d in /usr/sbin /usr/lib/x86_64-linux-gnu/firebird/3.0/bin /opt/firebird/bin; do
    [ -x "$d/$1" ] && { echo "$d/$1"; return 0; }
  done
  command -v "$1"
}

fb_isql() {
  local isql
  isql=$(command -v isql-fb || fb_bin isql) || return 1
  "$isql" -q "$@"
}

# True when SYSDBA can create a database over TCP with the test password.
fb_probe() {
  local probe="$FB_DATA/probe.fdb" out
  rm -f "$probe"
  out=$(printf "CREATE DATABASE '%s:%s' user '%s' password '%s' DEFAULT CHARACTER SET NONE;\nDROP DATABASE;\n" \
          "$HOST" "$probe" "$FB_USER" "$FB_PASSWORD" | fb_isql 2>&1)
  local rc=$?
  rm -f "$probe"
  if [ $rc -ne 0 ] || grep -qi 'error\|failed\|unavailable' <<<"$out"; then
    [ -n "${VERBOSE:-}" ] && warn "firebird probe: $out"
    FB_PROBE_OUT=$out
    return 1
  fi
  return 0
}

# The SYSDBA password the package recorded.
fb_recorded_password() {
  local f=/etc/firebird/3.0/SYSDBA.password
  [ -r "$f" ] || return 1
  sed -n 's/^ISC_PASSWORD="\{0,1\}\([^"]*\)"\{0,1\}$/\1/p' "$f" | head -n1
}

fb_record_password() {
  local f=/etc/firebird/3.0/SYSDBA.password
  [ -w "$f" ] && sed -i "s/^ISC_PASSWORD=.*/ISC_PASSWORD=\"$FB_PASSWORD\"/" "$f"
}

# Sets SYSDBA's password to the test one, through the running server with
# the recorded password. Returns non-zero when that did not work.
fb_fix_password_online() {
  local old db="$FB_DATA/pwfix.fdb" out
  old=$(fb_recorded_password) || return 1
  [ -n "$old" ] && [ "$old" != "$FB_PASSWORD" ] || return 1
  # ALTER USER works from any database (not remotely on security.db).
  rm -f "$db"
  out=$(printf "CREATE DATABASE '%s:%s' user '%s' password '%s';\nALTER USER SYSDBA PASSWORD '%s';\nCOMMIT;\nDROP DATABASE;\n" \
          "$HOST" "$db" "$FB_USER" "$old" "$FB_PASSWORD" | fb_isql 2>&1)
  rm -f "$db"
  if [ -n "$out" ]; then
    # Then through the services manager.
    "$(fb_bin fbsvcmgr || echo fbsvcmgr)" "$HOST:service_mgr" -user "$FB_USER" -password "$old" \
      action_modify_user sec_username "$FB_USER" sec_password "$FB_PASSWORD" >/dev/null 2>&1 || return 1
  fi
  fb_record_password
}

# Sets SYSDBA's password in the security database in embedded mode (the
# server must not be running), as the firebird user so file owners stay.
fb_fix_password_embedded() {
  local sec=/var/lib/firebird/3.0/system/security3.fdb
  [ -f "$sec" ] || return 1
  printf "CREATE OR ALTER USER SYSDBA PASSWORD '%s';\nCOMMIT;\n" "$FB_PASSWORD" |
    runuser -u firebird -- "$(command -v isql-fb)" -q -user "$FB_USER" "$sec" >/dev/null 2>&1 || return 1
  fb_record_password
}

fb_prepare_dirs() {
  mkdir -p "$FB_DATA"
  chmod 0777 "$FB_DATA"
  chown firebird:firebird "$FB_DATA" 2>/dev/null || true
  mkdir -p /run/firebird3.0
  chown firebird:firebird /run/firebird3.0 2>/dev/null || true
  chmod 0770 /run/firebird3.0
}

start_firebird() {
  local guard pidfile="$RUN/firebird.pid"
  fb_prepare_dirs
  if answers "$FB_PORT"; then
    if fb_probe; then
      log "firebird: already answering on $HOST:$FB_PORT (left alone)"
    elif fb_fix_password_online && fb_probe; then
      log "firebird: already answering on $HOST:$FB_PORT (left alone; SYSDBA password set)"
    else
      log "firebird: already answering on $HOST:$FB_PORT but SYSDBA/$FB_PASSWORD cannot create a database: ${FB_PROBE_OUT:-}"
      return 1
    fi
    return 0
  fi
  guard=$(fb_bin fbguard) || { log "firebird: FAILED (fbguard not found; run scripts/install-deps test)"; return 1; }
  # A password other than ours is changed before the start when the
  # package recorded one that differs (embedded mode needs no server).
  local rec
  rec=$(fb_recorded_password 2>/dev/null || true)
  if [ -n "$rec" ] && [ "$rec" != "$FB_PASSWORD" ]; then
    fb_fix_password_embedded || true
  fi
  rm -f "$pidfile"
  # -daemon: in the foreground the guard signals its parent (SIGUSR1),
  # which would end this script.
  ( cd / && runuser -u firebird -- "$guard" -daemon -forever -pidfile "$RUN/firebird.server.pid" ) \
    >"$RUN/firebird.log" 2>&1 </dev/null 9>&-
  # Record the guard (it restarts the server; stopping it stops both).
  local i gpid=""
  for ((i = 0; i < 50; i++)); do
    gpid=$(pgrep -u firebird -n -x fbguard 2>/dev/null || true)
    [ -n "$gpid" ] && break
    sleep 0.1
  done
  [ -n "$gpid" ] && echo "$gpid" >"$pidfile"
  if ! wait_port "$FB_PORT"; then
    log "firebird: FAILED (nothing answers on $HOST:$FB_PORT; see $RUN/firebird.log and /var/log/firebird/)"
    return 1
  fi
  if ! fb_probe; then
    if fb_fix_password_online && fb_probe; then :; else
      log "firebird: FAILED (SYSDBA/$FB_PASSWORD cannot create a database: ${FB_PROBE_OUT:-})"
      return 1
    fi
  fi
  log "firebird: started on $HOST:$FB_PORT (guard pid ${gpid:-?}), databases in $FB_DATA"
}

stop_firebird() {
  local pidfile="$RUN/firebird.pid"
  if pid_alive "$pidfile" fbguard; then
    stop_pidfile "$pidfile" fbguard TERM firebird
    # The guard takes its server down with it; make sure of it.
    if pid_alive "$RUN/firebird.server.pid" firebird; then
      stop_pidfile "$RUN/firebird.server.pid" firebird TERM "firebird server"
    fi
  fi
  rm -f "$pidfile" "$RUN/firebird.server.pid"
}

# --------------------------------------------------------------------- FTP

start_ftp() {
  local pidfile="$RUN/ftp.pid"
  mkdir -p "$FTP_ROOT"
  chmod 0777 "$FTP_ROOT"
  if answers "$FTP_PORT"; then
    log "ftp: already answering on $HOST:$FTP_PORT (left alone)"
    return 0
  fi
  if ! /usr/bin/python3 -c 'import pyftpdlib' 2>/dev/null; then
    log "ftp: FAILED (python3-pyftpdlib is missing; run scripts/install-deps test)"
    return 1
  fi
  # Debian's python (a python3 first on PATH may lack Debian's modules).
  setsid /usr/bin/python3 "$HERE/ftpserver.py" --host "$HOST" --port "$FTP_PORT" --root "$FTP_ROOT" \
    --user "$FTP_USER" --password "$FTP_PASSWORD" --quiet \
    >"$RUN/ftp.log" 2>&1 </dev/null 9>&- &
  echo $! >"$pidfile"
  if ! wait_port "$FTP_PORT"; then
    log "ftp: FAILED (see $RUN/ftp.log)"
    return 1
  fi
  log "ftp: started on $HOST:$FTP_PORT (pid $(cat "$pidfile")), user $FTP_USER, root $FTP_ROOT"
}

stop_ftp() { stop_pidfile "$RUN/ftp.pid" ftpserver.py TERM ftp; }

# --------------------------------------------------------------------- SSH

start_ssh() {
  local pidfile="$RUN/sshd.pid" key="$SSH_DIR/ssh_host_ed25519_key" conf="$SSH_DIR/sshd_config"
  mkdir -p "$SSH_DIR"
  chmod 0755 "$SSH_DIR"
  if [ ! -s "$key" ]; then
    rm -f "$key" "$key.pub"
    ssh-keygen -q -t ed25519 -N '' -C telvir-test-sshd -f "$key" || { log "ssh: FAILED (ssh-keygen)"; return 1; }
  fi
  ssh-keygen -lf "$key.pub" | awk '{print $2}' >"$SSH_DIR/hostkey.fingerprint"
  if ! id -u "$SSH_USER" >/dev/null 2>&1; then
    useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$SSH_USER" ||
      { log "ssh: FAILED (cannot create user $SSH_USER)"; return 1; }
  fi
  # Set every time: cheap, and repairs a changed password.
  echo "$SSH_USER:$SSH_PASSWORD" | chpasswd || { log "ssh: FAILED (chpasswd)"; return 1; }
  if answers "$SSH_PORT"; then
    log "ssh: already answering on $HOST:$SSH_PORT (left alone)"
    return 0
  fi
  [ -x /usr/sbin/sshd ] || { log "ssh: FAILED (/usr/sbin/sshd missing; run scripts/install-deps test)"; return 1; }
  mkdir -p /run/sshd
  chmod 0755 /run/sshd
  cat >"$conf" <<EOF
# Telvir's loopback test sshd (scripts/services.sh); not the system's.
Port $SSH_PORT
ListenAddress $HOST
HostKey $key
PidFile $SSH_DIR/sshd.pid
UsePAM no
PasswordAuthentication yes
KbdInteractiveAuthentication no
PubkeyAuthentication no
PermitRootLogin no
PermitEmptyPasswords no
AllowUsers $SSH_USER
AllowTcpForwarding local
AllowAgentForwarding no
AllowStreamLocalForwarding no
PermitOpen 127.0.0.1:$FB_PORT localhost:$FB_PORT
GatewayPorts no
X11Forwarding no
PermitTunnel no
PermitTTY no
StrictModes no
AuthorizedKeysFile none
MaxStartups 50:30:100
MaxSessions 20
LoginGraceTime 30
ClientAliveInterval 15
LogLevel INFO
EOF
  if ! /usr/sbin/sshd -t -f "$conf" >"$RUN/sshd.log" 2>&1; then
    log "ssh: FAILED (bad configuration, see $RUN/sshd.log)"
    return 1
  fi
  setsid /usr/sbin/sshd -D -e -f "$conf" >>"$RUN/sshd.log" 2>&1 </dev/null 9>&- &
  echo $! >"$pidfile"
  if ! wait_port "$SSH_PORT"; then
    log "ssh: FAILED (see $RUN/sshd.log)"
    return 1
  fi
  log "ssh: started on $HOST:$SSH_PORT (pid $(cat "$pidfile")), user $SSH_USER, host key $(cat "$SSH_DIR/hostkey.fingerprint")"
}

stop_ssh() { stop_pidfile "$RUN/sshd.pid" "$SSH_DIR/sshd_config" TERM ssh; rm -f "$SSH_DIR/sshd.pid"; }

# -------------------------------------------------------------------- HTTP

start_http() {
  local conf="$NGINX_DIR/nginx.conf" pidfile="$NGINX_DIR/nginx.pid" up8089=0 up8090=0
  mkdir -p "$HTTP_ROOT" "$NGINX_DIR/temp" "$NGINX_DIR/logs"
  chmod 0755 "$HTTP_ROOT"
  answers "$HTTP_PORT" && up8089=1
  answers "$HTTP_NORANGES_PORT" && up8090=1
  if [ $up8089 = 1 ] && [ $up8090 = 1 ]; then
    log "http: already answering on $HOST:$HTTP_PORT and $HOST:$HTTP_NORANGES_PORT (left alone)"
    return 0
  fi
  if [ $up8089 != $up8090 ]; then
    log "http: FAILED (only one of ports $HTTP_PORT, $HTTP_NORANGES_PORT answers; something else holds it)"
    return 1
  fi
  [ -x /usr/sbin/nginx ] || { log "http: FAILED (/usr/sbin/nginx missing; run scripts/install-deps test)"; return 1; }
  local user_line=""
  [ "$(id -u)" -eq 0 ] && user_line="user root root;"
  cat >"$conf" <<EOF
# Telvir's loopback test HTTP server (scripts/services.sh); not the system's.
$user_line
daemon on;
worker_processes 1;
pid $pidfile;
error_log $NGINX_DIR/logs/error.log warn;
events { worker_connections 128; }
http {
    include /etc/nginx/mime.types;
    default_type application/octet-stream;
    access_log $NGINX_DIR/logs/access.log;
    client_body_temp_path $NGINX_DIR/temp/client;
    proxy_temp_path $NGINX_DIR/temp/proxy;
    fastcgi_temp_path $NGINX_DIR/temp/fastcgi;
    uwsgi_temp_path $NGINX_DIR/temp/uwsgi;
    scgi_temp_path $NGINX_DIR/temp/scgi;
    sendfile on;
    etag on;
    # Files change under the tests: no caching of open files.
    open_file_cache off;

    # Static files with byte ranges: HEAD says "Accept-Ranges: bytes",
    # a Range request gets 206.
    server {
        listen $HOST:$HTTP_PORT;
        server_name _;
        root $HTTP_ROOT;
        autoindex on;
    }

    # The same files without byte ranges: no Accept-Ranges, Range ignored (200).
    server {
        listen $HOST:$HTTP_NORANGES_PORT;
        server_name _;
        root $HTTP_ROOT;
        autoindex on;
        max_ranges 0;
    }
}
EOF
  rm -f "$pidfile"
  if ! /usr/sbin/nginx -p "$NGINX_DIR" -c "$conf" -e "$NGINX_DIR/logs/error.log" >"$RUN/nginx.log" 2>&1 </dev/null 9>&-; then
    log "http: FAILED (see $RUN/nginx.log and $NGINX_DIR/logs/error.log)"
    return 1
  fi
  if ! wait_port "$HTTP_PORT" || ! wait_port "$HTTP_NORANGES_PORT"; then
    log "http: FAILED (see $NGINX_DIR/logs/error.log)"
    return 1
  fi
  log "http: started on $HOST:$HTTP_PORT (ranges) and $HOST:$HTTP_NORANGES_PORT (no ranges) (pid $(cat "$pidfile" 2>/dev/null)), root $HTTP_ROOT"
}

stop_http() { stop_pidfile "$NGINX_DIR/nginx.pid" "nginx: master" QUIT http; }

# ---------------------------------------------------------- Secret Service

# The private bus and gnome-keyring's environment: never the user's own.
secrets_env() {
  env -u DISPLAY -u WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS="$SECRETS_BUS" \
    HOME="$SECRETS_DIR/home" XDG_DATA_HOME="$SECRETS_DIR/data" \
    XDG_RUNTIME_DIR="$SECRETS_DIR/runtime" "$@"
}

# True when org.freedesktop.secrets has an owner on the private bus.
secrets_answer() {
  [ -S "$SECRETS_DIR/bus" ] &&
    secrets_env timeout 5 dbus-send --session --print-reply --dest=org.freedesktop.DBus \
      /org/freedesktop/DBus org.freedesktop.DBus.GetNameOwner string:org.freedesktop.secrets >/dev/null 2>&1
}

start_secrets() {
  local i pid
  if secrets_answer; then
    log "secrets: already answering on $SECRETS_BUS (left alone)"
    return 0
  fi
  command -v dbus-daemon >/dev/null && command -v gnome-keyring-daemon >/dev/null ||
    { log "secrets: FAILED (dbus-daemon or gnome-keyring-daemon missing; run scripts/install-deps test)"; return 1; }
  stop_secrets >/dev/null
  rm -rf "$SECRETS_DIR"
  mkdir -p "$SECRETS_DIR/home" "$SECRETS_DIR/data" "$SECRETS_DIR/runtime"
  chmod 0700 "$SECRETS_DIR/runtime"
  dbus-daemon --session --fork --address="$SECRETS_BUS" --print-pid=3 \
    3>"$SECRETS_DIR/bus.pid" >"$RUN/secrets.log" 2>&1 </dev/null 9>&- ||
    { log "secrets: FAILED (dbus-daemon, see $RUN/secrets.log)"; return 1; }
  # --unlock creates the login keyring with this password, unlocked: no prompt.
  printf '%s' "$SECRETS_PASSWORD" |
    secrets_env gnome-keyring-daemon --unlock --components=secrets >>"$RUN/secrets.log" 2>&1 9>&- ||
    { log "secrets: FAILED (gnome-keyring-daemon, see $RUN/secrets.log)"; return 1; }
  for ((i = 0; i < WAIT_SECONDS * 5; i++)); do
    secrets_answer && break
    sleep 0.2
  done
  if ! secrets_answer; then
    log "secrets: FAILED (no Secret Service on the bus, see $RUN/secrets.log)"
    return 1
  fi
  pid=$(secrets_env dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
          org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets | awk '/uint32/{print $2}')
  echo "$pid" >"$SECRETS_DIR/keyring.pid"
  log "secrets: started on $SECRETS_BUS (bus pid $(cat "$SECRETS_DIR/bus.pid"), keyring pid $pid)"
}

stop_secrets() {
  stop_pidfile "$SECRETS_DIR/keyring.pid" gnome-keyring-daemon TERM secrets-keyring
  stop_pidfile "$SECRETS_DIR/bus.pid" "$SECRETS_DIR/bus" TERM secrets-bus
}

# -------------------------------------------------------------------- main

status() {
  local p
  for p in "$FB_PORT" "$FTP_PORT" "$SSH_PORT" "$HTTP_PORT" "$HTTP_NORANGES_PORT"; do
    if answers "$p"; then log "$HOST:$p answers"; else log "$HOST:$p does not answer"; fi
  done
  if secrets_answer; then log "$SECRETS_BUS answers"; else log "$SECRETS_BUS does not answer"; fi
}

# One start or stop at a time (several checkouts may share this machine).
# Daemons are started with fd 9 closed, or they would hold the lock.
lock() {
  mkdir -p "$RUN"
  exec 9>"$RUN/.lock"
  flock -w 120 9 || warn "could not lock $RUN/.lock; going on"
}

# Who uses the services: one file per caller (the process that ran this
# script, or $TELVIR_SERVICES_HOLDER), so that one checkout's `stop` does
# not pull the services from under another's tests still running.
HOLDERS="$RUN/holders"
HOLDER=${TELVIR_SERVICES_HOLDER:-$PPID}

add_holder() { mkdir -p "$HOLDERS" && : >"$HOLDERS/$HOLDER"; }

# Drops our holder and dead ones; prints the live ones left.
other_holders() {
  local f pid
  rm -f "$HOLDERS/$HOLDER"
  for f in "$HOLDERS"/*; do
    [ -e "$f" ] || continue
    pid=${f##*/}
    if [[ "$pid" =~ ^[0-9]+$ ]] && kill -0 "$pid" 2>/dev/null &&
       ! grep -q '^[^)]*) Z' "/proc/$pid/stat" 2>/dev/null; then
      printf '%s ' "$pid"
    else
      rm -f "$f"
    fi
  done
}

case "${1:-}" in
  start)
    if [ "$(id -u)" -ne 0 ]; then
      warn "must run as root (it starts Firebird as its user, sshd and a system account)"
      exit 1
    fi
    lock
    chmod 0755 "$RUN"
    add_holder
    failed=0
    start_firebird || failed=1
    start_ftp || failed=1
    start_ssh || failed=1
    start_http || failed=1
    start_secrets || failed=1
    if [ $failed -ne 0 ]; then
      warn "some services failed to start"
      exit 1
    fi
    ;;
  stop)
    [ -d "$RUN" ] || exit 0
    lock
    others=$(other_holders)
    if [ -n "$others" ] && [ "${2:-}" != "--force" ]; then
      log "services: still used by process(es) $others- left running (stop --force stops them)"
      exit 0
    fi
    rm -f "$HOLDERS"/* 2>/dev/null
    stop_secrets
    stop_http
    stop_ssh
    stop_ftp
    stop_firebird
    ;;
  status)
    status
    ;;
  *)
    echo "usage: $0 start|stop [--force]|status" >&2
    exit 2
    ;;
esac
exit 0
