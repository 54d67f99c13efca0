#!/usr/bin/env bash
# Builds the bridge and starts it with the sample mailbox service, so a
# newcomer sees mail arrive: the sample HTTPMail service serves a demo
# mailbox on a loopback port, and the headless bridge (vazivod-ovidad)
# listens for POP3 on 127.0.0.1:${POP3_PORT:-1110}, pointed at it.
# Ctrl-C stops both. The demo keeps its settings in a private folder, so
# your own settings are not touched.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh build

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTS=OFF -DBUILD_BENCH=OFF >/dev/null
cmake --build build -j"$(nproc)" --target vazivod-ovidad

unset http_proxy HTTP_PROXY
run=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$run"
}
trap cleanup EXIT INT TERM

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
pop3_port=${POP3_PORT:-1110}
if ! python3 -c "import socket,sys; s=socket.socket(); s.bind(('0.0.0.0', $pop3_port))" 2>/dev/null; then
  pop3_port=$(free_port)
fi
# SMTP on a port of its own (the default 25 needs root, and 1025, what an
# ordinary user gets instead, may be another bridge's)
smtp_port=${SMTP_PORT:-1025}
if ! python3 -c "import socket,sys; s=socket.socket(); s.bind(('0.0.0.0', $smtp_port))" 2>/dev/null; then
  smtp_port=$(free_port)
fi

python3 tools/sample_mailbox/server.py --demo --port 0 --port-file "$run/http.port" \
  --user demo --password demo --log "$run/requests.log" >/dev/null &
pids+=($!)
for _ in $(seq 1 100); do [ -s "$run/http.port" ] && break; sleep 0.1; done
http_port=$(cat "$run/http.port")

mkdir -p "$run/config/Quorvin/Larkpen"
cat > "$run/config/Quorvin/Larkpen/PellamSetting.reg" <<REG
REGEDIT4

[HKEY_CURRENT_USER\\Software\\Quorvin\\Larkpen\\PellamSetting]
"HttpServer"="http://127.0.0.1:$http_port/svcs/hotmail/httpmail.asp"
"POP3Port"=dword:$(printf '%08x' "$pop3_port")
"SMTPPort"=dword:$(printf '%08x' "$smtp_port")
REG

XDG_CONFIG_HOME="$run/config" build/bin/vazivod-ovidad 2>"$run/bridge.log" &
pids+=($!)
for _ in $(seq 1 100); do
  python3 -c "import socket; socket.create_connection(('127.0.0.1', $pop3_port), 0.2).close()" 2>/dev/null && break
  sleep 0.1
done

cat <<MSG

The bridge listens for POP3 on 127.0.0.1:$pop3_port; the sample mailbox
service answers on 127.0.0.1:$http_port (user demo, password demo).
Fetch the first message with:

  curl -s pop3://127.0.0.1:$pop3_port/1 -u demo:demo

List the mailbox:   curl -s pop3://127.0.0.1:$pop3_port/ -u demo:demo
Send mail:          SMTP on 127.0.0.1:$smtp_port, AUTH PLAIN as demo:demo
Bridge log:         $run/bridge.log
Press Ctrl-C to stop.
MSG
wait "${pids[1]}"
