#!/usr/bin/env bash
# The run command: installs what the project needs, builds the release preset
# and starts a small site on loopback addresses: the talk server with the demo
# organisation (its users' profiles, pictures and presence, the file server,
# the groupware) on 127.0.0.51, the meeting server on 127.0.0.52 (voice on
# 127.0.0.53), and a messenger per demo user, each with its own folders.
#
#   bash scripts/run.sh            one messenger (a@x.com)
#   bash scripts/run.sh --second   and a second one (b@x.com)
#   bash scripts/run.sh --third    and a third one (c@x.com), for group rooms
#   bash scripts/run.sh --fresh    forget the demo's data first
#   bash scripts/run.sh --no-deps  skip the package installation
#
# VOREL_DEMO_BUILD=build/asan runs the programs of another build folder,
# already built, instead of building the release preset.
#
# The demo's data (each messenger's account, database and settings, and the
# site's state in build/demo/site: the servers' sessions, message boxes and
# meetings) lives in build/demo (VOREL_DEMO_DIR elsewhere) and survives this
# command, so a stored login can be tried, also after the whole site was
# stopped and started again: start a messenger again with the command printed
# for it. A messenger that quits leaves the servers and the other messengers
# running; Ctrl+C here ends them all (a messenger started again by hand too)
# and returns once they are gone, so the demo can be started again at once.
#
# Sign in with the e-mail address of the window's user; the authentication
# number the server "mails" is printed here as it is sent (the numbers stay
# the same until --fresh).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

count=1
deps=1
fresh=0
for a in "$@"; do
  case "$a" in
    --second) [ "$count" -ge 2 ] || count=2 ;;
    --third) count=3 ;;
    --fresh) fresh=1 ;;
    --no-deps) deps=0 ;;
    *) echo "unknown option: $a" >&2; exit 2 ;;
  esac
done

build=${VOREL_DEMO_BUILD:-}
if [ -z "$build" ]; then
  if [ "$deps" = 1 ]; then bash scripts/install-deps.sh; fi
  cmake --preset release >/dev/null
  cmake --build --preset release -j "$(nproc)" --target voreltalk talk_server meeting_server
  build=build/release
fi
case "$build" in /*) ;; *) build=$root/$build ;; esac

addr=${VOREL_DEMO_ADDRESS:-127.0.0.51}
meet_addr=${VOREL_DEMO_MEETING_ADDRESS:-127.0.0.52}
voice_addr=${VOREL_DEMO_VOICE_ADDRESS:-127.0.0.53}
demo=${VOREL_DEMO_DIR:-$root/build/demo}
if [ "$fresh" = 1 ]; then rm -rf "$demo"; fi
mkdir -p "$demo"
chmod 700 "$demo"
run=$(mktemp -d "${TMPDIR:-/tmp}/voreltalk-demo-run.XXXXXX")

# The demo organisation: the users of the chart, each with a number the
# gateway "mails" at sign-in, kept with the demo's data.
users=(a@x.com b@x.com c@x.com)
talkids=(TA TB TC)
names=(first second third)

# A messenger runs while it holds its instance lock, a file in its runtime
# folder: the processes that hold it, from the kernel's list of locks.
lock_holders() {  # index
  local f="$demo/${names[$1]}/runtime/QelloTalkClient_150129_qiv.lock" ino p fd
  [ -e "$f" ] || return 0
  f=$(readlink -f "$f")
  ino=$(stat -c %i "$f")
  for p in $(awk -v ino="$ino" '$2 == "FLOCK" { n = split($6, d, ":"); if (d[n] == ino) print $5 }' /proc/locks); do
    for fd in /proc/"$p"/fd/*; do
      if [ "$(readlink "$fd" 2>/dev/null)" = "$f" ]; then
        echo "$p"
        break
      fi
    done
  done
}

# Waits up to the given seconds until no messenger of the demo runs; false
# when one still does.
messengers_gone() {  # seconds
  local end=$((SECONDS + $1)) i busy
  while :; do
    busy=0
    for i in "${!users[@]}"; do
      if [ -n "$(lock_holders "$i")" ]; then busy=1; fi
    done
    [ "$busy" = 1 ] || return 0
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.2
  done
}

pids=()
messenger_pids=()
cleanup() {
  trap - EXIT INT TERM HUP
  local p i
  # The messengers end first, while the servers still answer their goodbyes
  # (a messenger whose server is gone waits for it on the way out). One
  # started again (by hand with its start command, or by the program itself
  # after a setting that asks for it) is no child of this command: it is
  # found by its lock, and ends with the rest.
  for p in "${messenger_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for i in "${!users[@]}"; do
    for p in $(lock_holders "$i"); do kill "$p" 2>/dev/null || true; done
  done
  # Only then is the demo stopped: a start right after finds every lock free.
  if ! messengers_gone 30; then
    for i in "${!users[@]}"; do
      p=$(lock_holders "$i")
      [ -z "$p" ] || echo ">>> ${users[$i]}'s messenger (pid $p) still runs after 30 s" >&2
    done
  fi
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$run"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
trap 'exit 129' HUP
if [ ! -s "$demo/authnums" ]; then
  for u in "${users[@]}"; do echo "$u $(shuf -i 10000-99999 -n 1)"; done >"$demo/authnums"
fi
user_args=()
for i in "${!users[@]}"; do
  num=$(awk -v u="${users[$i]}" '$1 == u { print $2 }' "$demo/authnums")
  user_args+=(--user "talkid=${talkids[$i]};userid=${users[$i]};authnum=$num")
done

cat >"$demo/deploy.ini" <<INI
[talk]
gatewayhost=$addr
INI

mkfifo "$run/meeting.in"
exec 3<>"$run/meeting.in"  # the meeting server runs while its input is open
"$build/tests/peers/meeting_server" --addr "$meet_addr" --stream-addr "$voice_addr" \
  --data "$demo/site" <&3 >"$run/meeting.out" 2>&1 &
pids+=($!)

mkfifo "$run/server.out"
"$build/tests/peers/talk_server" --address "$addr" --directory \
  --meeting "$meet_addr:9021" \
  --org-chart tests/peers/talk_server/demo_org_chart.json \
  --emoticons tests/peers/talk_server/emoticons --data "$demo/site" "${user_args[@]}" \
  >"$run/server.out" 2>&1 &
server=$!
pids+=($server)
# Show each number the server "mails".
(while IFS= read -r line; do
  case "$line" in
    MAIL\ *) set -- $line; echo ">>> authentication number for $2: $3" ;;
    STATE\ *) echo ">>> site: ${line#STATE }" ;;
  esac
done <"$run/server.out") &
pids+=($!)

echo "Talk server on $addr, meeting server on $meet_addr (demo data in $demo)"
echo "Demo users and their numbers:"
sed 's/^/    /' "$demo/authnums"

# Each messenger: its own data, settings, documents and runtime folder
# (instance lock and local sockets); the desktop's XDG_RUNTIME_DIR stays, as
# the sound server, the session bus and the accessibility bus live there.
# Placed side by side with Qt's -geometry (a window that remembers its place
# takes that instead).
start_messenger() {  # index
  local i=$1 home="$demo/${names[$1]}" held end
  mkdir -p "$home/data" "$home/config" "$home/runtime" "$home/docs"
  chmod 700 "$home" "$home/runtime"
  local x=$((40 + i * 420))
  cat >"$home/start.sh" <<SH
#!/usr/bin/env bash
# ${users[$i]}'s messenger of the demo in $demo.
cd "$root"
place=(-geometry 400x680+$x+40)
# Once the window has hidden or closed, the place and size it had then.
[ ! -e "$home/data/Vorel/QelloTalk/mainform.ini" ] || place=()
XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_DOCUMENTS_DIR="$home/docs" \\
  VOREL_RUNTIME_DIR="$home/runtime" VOREL_DEPLOY_SETTINGS="$demo/deploy.ini" \\
  exec "$build/apps/voreltalk/voreltalk" "\${place[@]}" "\$@"
SH
  chmod +x "$home/start.sh"
  # A messenger left from an earlier run (still ending, or started apart
  # from it) holds the lock: a new one would only hand over to it and end.
  held=$(lock_holders "$i")
  if [ -n "$held" ]; then
    echo ">>> ${users[$i]}: a messenger of an earlier run still runs (pid $held); waiting up to 30 s for it to end"
    end=$((SECONDS + 30))
    while [ -n "$(lock_holders "$i")" ] && [ "$SECONDS" -lt "$end" ]; do sleep 0.2; done
    if [ -n "$(lock_holders "$i")" ]; then
      echo ">>> ${users[$i]}: not started, pid $held still runs with this demo's data (end it, then: bash $home/start.sh)"
      return
    fi
  fi
  bash "$home/start.sh" &
  messenger_pids+=($!)
  echo "${users[$i]}: bash $home/start.sh"
}

for ((i = 0; i < count; i++)); do start_messenger "$i"; done
echo "The servers run until Ctrl+C; a messenger that quits can be started again as above."
# Until the talk server ends or Ctrl+C.
wait "$server"
