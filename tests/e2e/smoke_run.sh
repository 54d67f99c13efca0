#!/usr/bin/env bash
# Smoke test of the README's run command: `bash tools/run.sh` builds the
# bridge, starts it with the sample mailbox service and prints the curl line
# to paste; that line must bring the first demo message.
#
# The run happens in a copy of the source tree (without build folders and
# .git): tools/run.sh configures build/ with tests switched off, which must
# not happen to the build tree that ctest is running from.
#
# Usage: tests/e2e/smoke_run.sh            (exit status 0 when mail arrived)
set -u
unset http_proxy HTTP_PROXY https_proxy HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY

root=$(cd "$(dirname "$0")/../.." && pwd)
build_wait_s=480  # the first run builds the bridge
stop_wait_s=20

work=$(mktemp -d /tmp/e2e-smoke-XXXXXX)
copy=$work/src
log=$work/run.log
run_pid=""

stop_run() {
  [ -n "$run_pid" ] || return 0
  # run.sh is the leader of its own process group (job control below): the
  # TERM reaches it and whatever it started; its trap stops the service and
  # the bridge.
  kill -TERM -- "-$run_pid" 2>/dev/null
  local waited=0
  while kill -0 "$run_pid" 2>/dev/null && [ $waited -lt $((stop_wait_s * 10)) ]; do
    sleep 0.1
    waited=$((waited + 1))
  done
  if kill -0 "$run_pid" 2>/dev/null; then
    echo "smoke_run: tools/run.sh did not stop on SIGTERM; killed" >&2
    kill -KILL -- "-$run_pid" 2>/dev/null
  fi
  wait "$run_pid" 2>/dev/null
  run_pid=""
}

cleanup() {
  stop_run
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 2' INT TERM

fail() {
  echo "smoke_run: $*" >&2
  echo "---- output of tools/run.sh" >&2
  cat "$log" >&2 2>/dev/null
  exit 1
}

mkdir -p "$copy"
tar -C "$root" --exclude='./build*' --exclude='./.git' --exclude='__pycache__' -cf - . |
  tar -C "$copy" -xf - || fail "cannot copy the source tree"

set -m  # the background job gets a process group of its own
bash "$copy/tools/run.sh" >"$log" 2>&1 </dev/null &
run_pid=$!
set +m

pattern='^  curl -s pop3://127\.0\.0\.1:[0-9]+/1 -u demo:demo$'
line=""
waited=0
while [ -z "$line" ]; do
  line=$(grep -m1 -E "$pattern" "$log" 2>/dev/null)
  [ -n "$line" ] && break
  kill -0 "$run_pid" 2>/dev/null || fail "tools/run.sh ended without printing the curl line"
  [ $waited -lt $((build_wait_s * 10)) ] || fail "no curl line within ${build_wait_s}s"
  sleep 0.1
  waited=$((waited + 1))
done

# The printed line, word for word (it matched the pattern above), with a
# time limit added.
read -ra argv <<<"$line"
echo "smoke_run: running: ${argv[*]}"
"${argv[@]}" --max-time 30 >"$work/message" 2>"$work/curl.err" ||
  fail "the curl line failed with status $?: $(cat "$work/curl.err")"

expected="$copy/tools/demo_mailbox/inbox/0001-welcome.eml"
if ! cmp -s "$work/message" "$expected"; then
  echo "---- what curl printed" >&2
  head -c 2000 "$work/message" >&2
  fail "the message that arrived differs from $expected"
fi
grep -q '^Subject: Welcome to the sample mailbox' "$work/message" ||
  fail "no welcome message"
echo "smoke_run: the first demo message arrived ($(wc -c <"$work/message") octets)"

stop_run
exit 0
