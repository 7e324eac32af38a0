#!/bin/bash
# Marrowind's server installer.
#
# The desktop app sends this folder (install.sh, and the program in app/) to the user's
# server and runs there, as the ssh user:
#     bash install.sh --site HOST [--import]
# HOST is the server's address as the user typed it (an IP address or a DNS name). It
# installs or updates:
#   - the system user marrowind, the bots' data in /home/marrowind/data and their API
#     token in /home/marrowind/.quorvane/api_token (both folders 0700);
#   - the program in a new folder under /opt/marrowind/releases, switched in by renaming
#     the link /opt/marrowind/current over the old one;
#   - the services marrowind-live and marrowind-paper: the engine on 127.0.0.1:8787 and
#     127.0.0.1:8788 (app/marrowind-bot has their arguments);
#   - the web server caddy, the only thing that faces the network: https://SITE/live/...
#     and https://SITE/paper/... lead to the engines. Caddy gets a certificate by itself,
#     which is issued for DNS names only, so for an IP address the site is a name that
#     resolves to it (203.0.113.7 -> 203-0-113-7.sslip.io).
# With --import it takes over the bot files in import/ (the accounts of the app's
# computer) on a server that has no bots yet.
#
# What the app reads from the output:
#   MARROWIND_SERVICES_STARTED   both services run the new program, whose engines listen
#   MARROWIND_SERVICES_STOPPED   the install failed and left the services stopped
#   MARROWIND_URL=https://SITE   the engines' address (SITE/live, SITE/paper)
#   MARROWIND_TOKEN=...          their API token (printed nowhere else)
#   MARROWIND_HTTPS=1|0          https://SITE/live/ui/ answered with a valid certificate
#                                within MARROWIND_HTTPS_WAIT seconds (120 unless set)
#   ERROR: <sentence>            why it failed; the exit status is then not 0
# A failure after the old bots were stopped puts the old program back and starts them
# again. Programs are called by name, so PATH decides which ones run. As root, the
# installer writes nothing inside the service user's folders: runuser -u marrowind does,
# reading what to write from standard input.

set -u
set -o pipefail
umask 022
# A lost connection must not end the installer halfway: a failed write is noticed instead.
trap '' PIPE

readonly service_user=marrowind
readonly user_home=/home/marrowind
readonly data_dir=$user_home/data
readonly user_dir=$user_home/.quorvane
readonly program_root=/opt/marrowind
readonly releases=$program_root/releases
readonly current=$program_root/current
readonly unit_dir=/etc/systemd/system
readonly proxy_config=/etc/caddy/Caddyfile
readonly written_mark='# Written by the Marrowind installer.'
readonly services=(marrowind-live marrowind-paper)
readonly data_files=(veltrix_paper_signals.db veltrix_paper_signals.db-wal
  veltrix_paper_signals.db-shm veltrix_signals.db veltrix_signals.db-wal veltrix_signals.db-shm
  veltrix_paper_state.json veltrix_paper_state.json.journal veltrix_state.json
  veltrix_state.json.journal veltrix_paper_config.json veltrix_config.json paper_balance)

stage=prepare # prepare: nothing running was touched; stopped: past the stop; done: installed
failing=0
output_gone=0
was_active=()
old_release=
new_release=
switched=0
imported=()
set_aside=()
key_imported=()
key_set_aside=()
stamp=$(date +%s)

# One line of output. Once the app can no longer read it, the install is given up (and,
# past the stop, undone), so that the app never misses where the bots are.
say() {
  if [ "$output_gone" = 0 ] && printf '%s\n' "$*" 2>/dev/null; then return 0; fi
  output_gone=1
  if [ "$failing" = 0 ] && [ "$stage" != done ]; then
    fail "the connection to the app was lost during the install"
  fi
  return 0
}

fail() {
  failing=1
  local message=$1
  if [ "$stage" = stopped ]; then
    if roll_back; then message+="; the previous version is running again"; fi
  fi
  if [ -n "$new_release" ] && [ "$(readlink -f "$current" 2>/dev/null)" != "$new_release" ]; then
    rm -rf "$new_release"
  fi
  say "ERROR: $message"
  exit 1
}

trap 'fail "the installer was stopped before it finished"' HUP INT TERM

as_service_user() { runuser -u "$service_user" -- "$@"; }

# Standard input into FILE, as the service user: a new 0600 file renamed over FILE.
write_as_service_user() {
  as_service_user sh -c 'umask 077; t=$(mktemp "$1.XXXXXX") || exit 1
    if cat >"$t" && mv -f "$t" "$1"; then exit 0; fi
    rm -f "$t"; exit 1' sh "$1"
}

trimmed() {
  local text=$1
  text="${text#"${text%%[![:space:]]*}"}"
  printf '%s' "${text%"${text##*[![:space:]]}"}"
}

parse_options() {
  site=
  import=0
  while [ $# -gt 0 ]; do
    case "$1" in
      --site) site=${2-}; shift; [ $# -gt 0 ] && shift ;;
      --site=*) site=${1#--site=}; shift ;;
      --import) import=1; shift ;;
      *) fail "the installer doesn't know the option '$1'" ;;
    esac
  done
  if ! [[ $site =~ ^[A-Za-z0-9][A-Za-z0-9.-]*$ ]]; then
    fail "the installer needs the server's address (--site HOST)"
  fi
}

become_root() {
  [ "$(id -u)" = 0 ] && return 0
  if command -v sudo >/dev/null 2>&1 && sudo -n true >/dev/null 2>&1; then
    exec sudo -n bash "$script" "$@"
  fi
  fail "the installer needs root: log in as root, or as a user who may use sudo without a password"
}

# The processor an ELF program is built for, as uname -m names it.
program_machine() {
  case "$(od -An -tx1 -j18 -N2 "$1" 2>/dev/null | tr -d ' \n')" in
    3e00) echo x86_64 ;;
    b700) echo aarch64 ;;
    *) echo "an unknown processor" ;;
  esac
}

check_server() {
  local tool machine built
  for tool in systemctl runuser; do
    command -v "$tool" >/dev/null 2>&1 ||
      fail "this server has no $tool, which the bots' services need (a Debian or Ubuntu server has it)"
  done
  [ -f "$new_app/quorvane-engine" ] || fail "the upload has no program (app/quorvane-engine)"
  machine=$(uname -m)
  built=$(program_machine "$new_app/quorvane-engine")
  [ "$machine" = "$built" ] ||
    fail "this server's processor is $machine, but the program is built for $built — use a server with an $built processor"
}

# The new program's first run, from its own folder (a server may forbid running programs
# from /tmp), before anything that runs is touched.
check_new_program() {
  local output status
  output=$("$new_release/quorvane-engine" --help 2>&1)
  status=$?
  if [ $status -ne 0 ]; then
    output=${output%%$'\n'*}
    fail "the new program doesn't run on this server (quorvane-engine --help ended with status $status${output:+: $output})"
  fi
}

proxy_runs() { caddy version >/dev/null 2>&1; }

ensure_proxy_program() {
  if ! proxy_runs; then
    say "    installing the web server caddy"
    local apt=(env DEBIAN_FRONTEND=noninteractive NEEDRESTART_MODE=a apt-get -qq
      -o DPkg::Lock::Timeout=300)
    "${apt[@]}" update </dev/null
    "${apt[@]}" install -y caddy </dev/null
  fi
  proxy_runs ||
    fail "couldn't install the web server caddy (apt-get install caddy) — check that the server can reach its package sources, then install again"
}

ensure_service_user() {
  if ! id -u "$service_user" >/dev/null 2>&1; then
    say "    adding the service user $service_user"
    useradd --system --user-group --no-log-init --home-dir "$user_home" --create-home \
      --shell /usr/sbin/nologin "$service_user" || fail "couldn't add the service user $service_user"
  fi
  if [ ! -e "$user_home" ]; then
    mkdir -m 0750 "$user_home" && chown "$service_user:$service_user" "$user_home" ||
      fail "couldn't make $user_home"
  fi
  if [ -L "$user_home" ] || [ ! -d "$user_home" ] ||
    [ "$(stat -c %U "$user_home")" != "$service_user" ]; then
    fail "$user_home isn't a folder of the user $service_user"
  fi
  as_service_user mkdir -p "$data_dir" "$user_dir" && as_service_user chmod 0700 "$data_dir" "$user_dir" ||
    fail "couldn't make the bots' folders in $user_home"
}

# The token the engines read from api_token: kept, else made (24 random bytes as 32
# URL-safe characters).
ensure_token() {
  api_token=$(trimmed "$(as_service_user cat "$user_dir/api_token" 2>/dev/null)")
  [ -n "$api_token" ] && return 0
  api_token=$(head -c 24 /dev/urandom | base64 | tr '+/' '-_' | tr -d '=\n')
  [ ${#api_token} -eq 32 ] || fail "couldn't make the bots' API token"
  printf '%s' "$api_token" | write_as_service_user "$user_dir/api_token" ||
    fail "couldn't save the bots' API token"
  say "    made the bots' API token"
}

# The new program in a folder of its own, root's and not writable by anyone else.
copy_program() {
  version=$(trimmed "$(cat "$new_app/VERSION" 2>/dev/null)")
  [[ $version =~ ^[A-Za-z0-9._+-]+$ ]] || version=unknown
  say "==> Installing version $version"
  mkdir -p "$releases" && chmod 0755 "$program_root" "$releases" ||
    fail "couldn't make $releases"
  if [ -e "$current" ] && [ ! -L "$current" ]; then
    mv -T "$current" "$releases/earlier.$stamp" && ln -s "$releases/earlier.$stamp" "$current" ||
      fail "couldn't move the earlier program aside"
  fi
  [ -L "$current" ] && old_release=$(readlink -f "$current")
  new_release=$(mktemp -d "$releases/$version.XXXXXX") || fail "couldn't make a folder in $releases"
  cp -R "$new_app/." "$new_release/" && chown -R root:root "$new_release" &&
    chmod -R u+rwX,go+rX,go-w "$new_release" && chmod 0755 "$new_release" ||
    fail "couldn't copy the program to $new_release"
}

# The site the web server answers for: a DNS name (a certificate isn't issued for an IP).
proxy_site() {
  if [[ $site =~ ^[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+$ ]]; then
    printf '%s.sslip.io' "${site//./-}"
  else
    printf '%s' "${site,,}"
  fi
}

proxy_settings() {
  cat <<EOF
$written_mark
# The bots' web address: /live/... and /paper/... lead to the two engines, which listen
# on the loopback interface only. Every method and header passes, the prefix is taken
# off the path and put back on the engines' redirects.
$1 {
	handle_path /live/* {
		reverse_proxy 127.0.0.1:8787 {
			header_down Location ^/ /live/
		}
	}
	handle_path /paper/* {
		reverse_proxy 127.0.0.1:8788 {
			header_down Location ^/ /paper/
		}
	}
	handle {
		respond 404
	}
}
EOF
}

configure_proxy() {
  local draft checked
  say "==> Setting up the web address https://$proxy_name"
  mkdir -p "$(dirname "$proxy_config")" || fail "couldn't make $(dirname "$proxy_config")"
  if [ -f "$proxy_config" ] && ! grep -qxF "$written_mark" "$proxy_config" &&
    [ ! -e "$proxy_config.before-marrowind" ]; then
    cp -p "$proxy_config" "$proxy_config.before-marrowind" &&
      say "    kept the web server's earlier settings as $proxy_config.before-marrowind"
  fi
  draft=$(mktemp "$proxy_config.XXXXXX") || fail "couldn't write $proxy_config"
  proxy_settings "$proxy_name" >"$draft"
  if ! checked=$(caddy validate --config "$draft" --adapter caddyfile 2>&1); then
    rm -f "$draft"
    fail "the web server refused its settings: ${checked##*$'\n'}"
  fi
  chmod 0644 "$draft" && mv -f "$draft" "$proxy_config" || fail "couldn't write $proxy_config"
  systemctl enable caddy >/dev/null 2>&1
  systemctl restart caddy || fail "the web server caddy didn't start (its log: journalctl -u caddy)"
}

existing_units() {
  local s
  for s in "${services[@]}"; do [ -f "$unit_dir/$s.service" ] && echo "$s"; done
}

any_active() {
  local s
  for s in "${services[@]}"; do systemctl is-active --quiet "$s" && return 0; done
  return 1
}

none_active() { ! any_active; }

# Runs the command until it succeeds, for at most LIMIT seconds; false when it never did.
within() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.2
  done
}

# The file a service's engine writes once its control interface listens.
runtime_file() {
  case $1 in
    marrowind-live) printf '%s' "$data_dir/runtime.json" ;;
    *) printf '%s' "$data_dir/runtime_paper.json" ;;
  esac
}

# Before the services start: the runtime files of engines that ran before go, so that
# the ones found afterwards are the new engines'.
forget_runtime_files() {
  local s
  for s in "$@"; do as_service_user rm -f "$(runtime_file "$s")"; done
}

# Waits until the engine of each named service listens (its runtime file is there) while
# the service stays active. False at once when one is no longer active (its program
# ended), or when they haven't all come up within two minutes.
wait_listening() {
  local deadline=$((SECONDS + 120)) s up
  while true; do
    up=1
    for s in "$@"; do
      systemctl is-active --quiet "$s" || return 1
      [ -e "$(runtime_file "$s")" ] || up=0
    done
    [ "$up" = 1 ] && return 0
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.2
  done
}

stop_bots() {
  local s units=()
  for s in "${services[@]}"; do systemctl is-active --quiet "$s" && was_active+=("$s"); done
  mapfile -t units < <(existing_units)
  stage=stopped
  [ ${#units[@]} -gt 0 ] || return 0
  [ ${#was_active[@]} -gt 0 ] && say "==> Stopping the bots on the server"
  systemctl stop "${units[@]}"
  within 20 none_active || fail "the bots on the server wouldn't stop"
}

switch_program() {
  ln -sfn "$new_release" "$program_root/current.new" &&
    mv -Tf "$program_root/current.new" "$current" || fail "couldn't switch to the new program"
  switched=1
}

server_has_bots() {
  ls "$data_dir"/veltrix_*state.json "$data_dir"/veltrix_*signals.db >/dev/null 2>&1
}

# This computer's accounts, as plain files of the expected names only. A server whose
# own bots appeared meanwhile keeps its accounts.
import_accounts() {
  local source=$here/import name db companion
  [ "$import" = 1 ] && [ -d "$source" ] && [ ! -L "$source" ] || return 0
  if server_has_bots; then
    say "    this server already has Marrowind bots — their accounts stay, nothing was imported"
    return 0
  fi
  say "==> Moving the bots' accounts"
  for name in "${data_files[@]}"; do
    [ -f "$source/$name" ] && [ ! -L "$source/$name" ] || continue
    if [ -e "$data_dir/$name" ]; then
      as_service_user mv -f "$data_dir/$name" "$data_dir/$name.bak-$stamp" ||
        fail "couldn't move the server's $name aside"
      set_aside+=("$name")
    fi
    write_as_service_user "$data_dir/$name" <"$source/$name" || fail "couldn't put $name on the server"
    imported+=("$name")
  done
  # A database's journal files belong to the database they came with.
  for db in veltrix_paper_signals.db veltrix_signals.db; do
    [[ " ${imported[*]} " == *" $db "* ]] || continue
    for companion in "$db-wal" "$db-shm"; do
      [[ " ${imported[*]} " == *" $companion "* ]] || as_service_user rm -f "$data_dir/$companion"
    done
  done
  say "    ${#imported[@]} files of the bots' accounts"
  if [ -f "$source/credentials.json" ] && [ ! -L "$source/credentials.json" ]; then
    take_over_key_file credentials.json <"$source/credentials.json" &&
      take_over_key_file configured < <(printf 'file') ||
      fail "couldn't put your Kalshi key on the server"
    say "    your Kalshi key, in a file only the bots can read"
  fi
}

# Standard input as NAME in the bots' own folder. A file the server had there is set
# aside until the install is through: a roll back puts it back, a finished install drops
# it (the new key replaces it).
take_over_key_file() {
  local name=$1
  if [ -e "$user_dir/$name" ] || [ -L "$user_dir/$name" ]; then
    as_service_user mv -f "$user_dir/$name" "$user_dir/$name.bak-$stamp" || return 1
    key_set_aside+=("$name")
  fi
  key_imported+=("$name")
  write_as_service_user "$user_dir/$name"
}

drop_earlier_key_files() {
  local name
  for name in "${key_set_aside[@]}"; do as_service_user rm -f "$user_dir/$name.bak-$stamp"; done
}

unit_text() {
  cat <<EOF
$written_mark
[Unit]
Description=Marrowind $1 bot
After=network-online.target
Wants=network-online.target

[Service]
Type=simple
User=$service_user
Group=$service_user
WorkingDirectory=$data_dir
Environment=HOME=$user_home
Environment=QUORVANE_CREDENTIAL_BACKEND=file
ExecStart=$current/marrowind-bot $2
Restart=on-failure
RestartSec=5
TimeoutStopSec=30

[Install]
WantedBy=multi-user.target
EOF
}

start_bots() {
  unit_text live live >"$unit_dir/marrowind-live.service" &&
    unit_text simulation paper >"$unit_dir/marrowind-paper.service" &&
    systemctl daemon-reload || fail "couldn't write the bots' services"
  local said
  # systemctl's own lines ("Created symlink ...") would cross ours on the other stream.
  said=$(systemctl enable "${services[@]}" 2>&1) ||
    fail "couldn't enable the bots' services: ${said##*$'\n'}"
  say "==> Starting the bots"
  forget_runtime_files "${services[@]}"
  systemctl restart "${services[@]}" || fail "the bots didn't start on the server"
  wait_listening "${services[@]}" ||
    fail "the new version didn't keep running on the server (its log: journalctl -u marrowind-live)"
  say MARROWIND_SERVICES_STARTED
  stage=done
}

# Past the stop: the old program back, every file the install brought taken off again
# (their originals are still on the app's computer; an exchange key left here would let a
# later bot trade with it), the server's own files that were set aside put back, and the
# bots that ran before started again. True when they run again.
roll_back() {
  local name units=() running=1
  say "    putting the previous version back"
  mapfile -t units < <(existing_units)
  [ ${#units[@]} -gt 0 ] && systemctl stop "${units[@]}" >/dev/null 2>&1
  # Those that didn't run before don't start at the next boot either.
  for name in "${units[@]}"; do
    [[ " ${was_active[*]} " == *" $name "* ]] || systemctl disable "$name" >/dev/null 2>&1
  done
  if [ "$switched" = 1 ]; then
    if [ -n "$old_release" ] && [ -d "$old_release" ]; then
      ln -sfn "$old_release" "$program_root/current.new" &&
        mv -Tf "$program_root/current.new" "$current"
    else
      rm -f "$current"
    fi
  fi
  for name in "${imported[@]}"; do as_service_user rm -f "$data_dir/$name"; done
  for name in "${set_aside[@]}"; do
    as_service_user mv -f "$data_dir/$name.bak-$stamp" "$data_dir/$name"
  done
  for name in "${key_imported[@]}"; do as_service_user rm -f "$user_dir/$name"; done
  for name in "${key_set_aside[@]}"; do
    as_service_user mv -f "$user_dir/$name.bak-$stamp" "$user_dir/$name"
  done
  if [ ${#was_active[@]} -gt 0 ] && [ -e "$current" ]; then
    forget_runtime_files "${was_active[@]}"
    systemctl start "${was_active[@]}" >/dev/null 2>&1 && wait_listening "${was_active[@]}" ||
      running=0
  else
    running=0
  fi
  any_active || say MARROWIND_SERVICES_STOPPED
  [ "$running" = 1 ]
}

# Old program folders go, but for the one running and the one before it.
remove_old_releases() {
  local folder running
  running=$(readlink -f "$current")
  for folder in "$releases"/*; do
    [ "$folder" = "$running" ] || [ "$folder" = "$old_release" ] || rm -rf "$folder"
  done
}

https_answers() {
  if command -v curl >/dev/null 2>&1; then
    curl -fsS -o /dev/null --max-time 15 "$1" >/dev/null 2>&1
  elif command -v wget >/dev/null 2>&1; then
    wget -q -O /dev/null --timeout=15 "$1" >/dev/null 2>&1
  else
    return 1
  fi
}

check_https() {
  local wait=${MARROWIND_HTTPS_WAIT:-120} deadline
  [[ $wait =~ ^[0-9]+$ ]] || wait=120
  deadline=$((SECONDS + wait))
  say "==> Waiting for the secure address (its certificate can take a minute)"
  while true; do
    if https_answers "$1/live/ui/"; then
      say "MARROWIND_HTTPS=1"
      return 0
    fi
    [ $SECONDS -lt "$deadline" ] || break
    sleep 3
  done
  say "    the secure address isn't ready yet — its certificate can take a few minutes more"
  say "MARROWIND_HTTPS=0"
}

main() {
  script=$(readlink -f "${BASH_SOURCE[0]}")
  here=$(dirname "$script")
  new_app=$here/app
  parse_options "$@"
  become_root "$@"
  proxy_name=$(proxy_site)

  say "==> Checking the server and the new program"
  check_server
  copy_program
  check_new_program
  ensure_proxy_program
  ensure_service_user
  ensure_token
  configure_proxy

  stop_bots
  switch_program
  import_accounts
  start_bots
  drop_earlier_key_files

  say "MARROWIND_URL=https://$proxy_name"
  say "MARROWIND_TOKEN=$api_token"
  remove_old_releases
  check_https "https://$proxy_name"
  say "==> Done: version $version runs on the server"
}

main "$@"
