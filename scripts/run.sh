#!/usr/bin/env bash
# The run command: installs what the project needs, builds the release preset,
# starts the loopback talk server with the demo organisation on 127.0.0.51
# (its data in a temporary folder) and the messenger pointed at it.
#
#   bash scripts/run.sh            one messenger
#   bash scripts/run.sh --second   and a second one, as another demo user, with
#                                  its own XDG folders
#   bash scripts/run.sh --no-deps  skip the package installation
#
# Sign in with one of the demo e-mail addresses printed below; the
# authentication number the server "mails" is printed here as it is sent.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

second=0
deps=1
for a in "$@"; do
  case "$a" in
    --second) second=1 ;;
    --no-deps) deps=0 ;;
    *) echo "unknown option: $a" >&2; exit 2 ;;
  esac
done

if [ "$deps" = 1 ]; then bash scripts/install-deps.sh; fi
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target voreltalk talk_server

addr=${VOREL_DEMO_ADDRESS:-127.0.0.51}
work=$(mktemp -d "${TMPDIR:-/tmp}/voreltalk-demo.XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

# The demo organisation: the users of the chart, each with a number the
# gateway "mails" at sign-in.
users=(a@x.com b@x.com c@x.com)
talkids=(TA TB TC)
user_args=()
for i in "${!users[@]}"; do
  num=$(shuf -i 10000-99999 -n 1)
  user_args+=(--user "talkid=${talkids[$i]};userid=${users[$i]};authnum=$num")
done

cat >"$work/deploy.ini" <<INI
[talk]
gatewayhost=$addr
INI

build=build/release
mkfifo "$work/server.out"
"$build/tests/peers/talk_server" --address "$addr" \
  --org-chart tests/peers/talk_server/demo_org_chart.json \
  --emoticons tests/peers/talk_server/emoticons "${user_args[@]}" \
  >"$work/server.out" 2>&1 &
pids+=($!)
# Show each number the server "mails".
(while IFS= read -r line; do
  case "$line" in
    MAIL\ *) set -- $line; echo ">>> authentication number for $2: $3" ;;
  esac
done <"$work/server.out") &
pids+=($!)

echo "Talk server on $addr (data in $work)"
echo "Demo users: ${users[*]}"

start_messenger() {  # name
  local home="$work/$1"
  mkdir -p "$home/data" "$home/config" "$home/runtime" "$home/docs"
  chmod 700 "$home/runtime"
  XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/runtime" \
    XDG_DOCUMENTS_DIR="$home/docs" VOREL_DEPLOY_SETTINGS="$work/deploy.ini" \
    "$build/apps/voreltalk/voreltalk" &
  pids+=($!)
}

start_messenger first
if [ "$second" = 1 ]; then start_messenger second; fi
echo "Close the messengers with their menu (종료), or press Ctrl+C here."
wait "${pids[2]}"
