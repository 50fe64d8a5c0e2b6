#!/usr/bin/env bash
# Writes cmake/korvel-serving.order, the functions `korvel dev` runs for each
# proxied call, hottest first, for the linker to place side by side after
# the start-up code (see korvel_layout in cmake/korvel.cmake). A call runs
# about 350 functions spread over 4 MB of code (156 pages of 4 KiB); laid
# out together they take half as many pages, fewer entries in the CPU's TLB
# and fewer cache lines. Run it after changing the proxy's serving path, on
# the test script's build, then rebuild.
#
#   bash bench/serving-order.sh [build/src/cli/korvel]    # korvel of a build tree
#
# Needs valgrind (callgrind) and python3. korvel dev runs under callgrind
# against the stand-in platform built beside it, while clients make
# kept-alive HTTP calls, one-call HTTP connections and framed calls. A
# function is listed when it ran at least one instruction per call.
set -euo pipefail
cd "$(dirname "$0")/.."

korvel=$(realpath "${1:-build/src/cli/korvel}")
stand_in=$(realpath "$(dirname "$korvel")/../../tools/stand_in_platform/korvel-stand-in-platform")
out=cmake/korvel-serving.order
calls=1500   # per kind of call
token=kds_serving_order_token
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# wait_for <file> <pattern>: until the file holds the pattern (30 s).
wait_for() {
  for _ in $(seq 300); do
    grep -q "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "serving-order: gave up waiting for $2 in $1" >&2
  cat "$1" >&2 || true
  exit 1
}

"$stand_in" -port 0 -token "$token" -url-file "$work/platform.url" 2>/dev/null &
pids+=($!)
wait_for "$work/platform.url" .
"$korvel" init order-app --dir "$work/app" >/dev/null
valgrind --tool=callgrind --demangle=no --callgrind-out-file="$work/serve.out" \
  "$korvel" dev --workspace order --app-dir "$work/app" --token "$token" \
  --platform "$(cat "$work/platform.url")" --socket "$work/run/proxy.sock" \
  >"$work/dev.out" 2>"$work/dev.err" &
dev=$!
pids+=($dev)
wait_for "$work/dev.out" "export ORLITH_AGENTD_UDS_SERVER_PID="
proxy_token=$(sed -n 's/^    export ORLITH_AGENTD_UDS_TOKEN=//p' "$work/dev.out")

python3 - "$work/run/proxy.sock" "$proxy_token" "$calls" <<'EOF'
import json, socket, struct, sys, threading
path, token, calls = sys.argv[1], sys.argv[2], int(sys.argv[3])
body = b'{"x":1}'
def http(keep):
    head = (f"POST /v1/query HTTP/1.1\r\nHost: app\r\nAuthorization: Bearer {token}\r\n"
            f"Content-Type: application/json\r\nContent-Length: {len(body)}\r\n"
            + ("" if keep else "Connection: close\r\n") + "\r\n").encode()
    return head + body
def answer(s, framed):
    data = b""
    while True:
        if framed and len(data) >= 4 and len(data) >= 4 + struct.unpack(">I", data[:4])[0]:
            return data
        if not framed and b"\r\n\r\n" in data:
            head, rest = data.split(b"\r\n\r\n", 1)
            length = [int(l.split(b":")[1]) for l in head.split(b"\r\n") if l.lower().startswith(b"content-length:")]
            if length and len(rest) >= length[0]:
                if not head.startswith(b"HTTP/1.1 200"):
                    sys.exit("serving-order: " + head.decode(errors="replace"))
                return data
        chunk = s.recv(65536)
        if not chunk:
            sys.exit("serving-order: the proxy closed a connection early")
        data += chunk
frame = json.dumps({"kind": "action", "verb": "query", "action": "query",
                    "params_json": {"x": 1}, "auth_token": token}).encode()
frame = struct.pack(">I", len(frame)) + frame
def client(kind, n):
    s = None
    for _ in range(n):
        if s is None:
            s = socket.socket(socket.AF_UNIX); s.connect(path)
        s.sendall(http(True) if kind == "kept" else http(False) if kind == "close" else frame)
        answer(s, kind == "framed")
        if kind != "kept":
            s.close(); s = None
for kind in ("kept", "close", "framed"):
    threads = [threading.Thread(target=client, args=(kind, calls // 10)) for _ in range(10)]
    for t in threads: t.start()
    for t in threads: t.join()
EOF

kill -INT "$dev"
wait "$dev" || true

# Names appear once in full, as "fn=(id) name" or "cfn=(id) name"; later
# mentions give only the id. A function's own cost follows its "fn=" line,
# one "<line> <cost>" pair per line; calls ("calls=" and the line after)
# belong to the callee and are skipped.
awk -v min="$((calls * 3))" '
  /^c?fn=/ {
    id = $1; sub(/^c?fn=/, "", id)
    if ($2 != "") { name = $0; sub(/^c?fn=\([0-9]+\) /, "", name); names[id] = name }
    if ($0 ~ /^fn=/) cur = id
    next
  }
  /^calls=/ { skip = 1; next }
  /^[0-9+*-]/ { if (skip) { skip = 0; next } if (cur != "") cost[cur] += $2; next }
  END { for (id in cost) if (cost[id] >= min) printf "%d %s\n", cost[id], names[id] }
' "$work/serve.out" | sort -rn | cut -d' ' -f2- | sed "s/'[0-9]*$//" | awk '!seen[$0]++' > "$work/names"
nm --defined-only "$korvel" | awk '$2 ~ /^[TtWw]$/ {print $3}' | sort -u > "$work/defined"
awk 'NR == FNR {defined[$0] = 1; next} defined[$0]' "$work/defined" "$work/names" > "$out"
echo "$out: $(wc -l < "$out") functions"
