#!/usr/bin/env bash
# A scripted session of korvel's four verbs against the local stand-in
# platform: init a demo app, host `korvel dev`, let the app make governed
# calls over both faces of the proxy, `korvel invoke`, `korvel check`, then
# stop everything. Every verb's console is shown as it is, and every step
# checks what it shows; the exit status is 0 only when every check held.
#
#   bash tools/demo/session.sh --korvel build/src/cli/korvel \
#       --stand-in build/tools/stand_in_platform/korvel-stand-in-platform
#
# scripts/demo.sh runs it for a newcomer; tests/e2e runs it as a test.
# Everything lives in one temporary directory, removed at the end (set
# KORVEL_DEMO_KEEP=1 to keep it). Every process started here is stopped on
# every way out.
set -uo pipefail

korvel="" stand_in=""
while [ $# -gt 0 ]; do
  case "$1" in
    --korvel) korvel=$2; shift 2 ;;
    --stand-in) stand_in=$2; shift 2 ;;
    *) echo "session.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
if [ ! -x "$korvel" ] || [ ! -x "$stand_in" ]; then
  echo "usage: session.sh --korvel <korvel binary> --stand-in <stand-in platform binary>" >&2
  exit 2
fi
korvel=$(realpath "$korvel")
stand_in=$(realpath "$stand_in")
export LC_ALL=C.UTF-8

# ---------------------------------------------------------------- plumbing

work=$(mktemp -d "${TMPDIR:-/tmp}/korvel-demo.XXXXXX")
bg_pids=()
failures=0
checks=0

cleanup() {
  local pid
  for pid in "${bg_pids[@]}"; do
    if kill -0 "$pid" 2>/dev/null; then
      kill -KILL "$pid" 2>/dev/null
      wait "$pid" 2>/dev/null
    fi
  done
  if [ "${KORVEL_DEMO_KEEP:-}" = 1 ]; then
    echo "(kept $work)"
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

bold=$'\e[1m' dim=$'\e[2m' red=$'\e[31m' plain=$'\e[0m'
[ -t 1 ] || bold="" dim="" red="" plain=""

step=0
heading() {
  step=$((step + 1))
  printf '\n%s── %d. %s%s\n' "$bold" "$step" "$1" "$plain"
}
say() { printf '%s%s%s\n' "$dim" "$*" "$plain"; }
# Shows a command the way a newcomer would type it.
show_cmd() { printf '%s$ %s%s\n' "$bold" "$*" "$plain"; }
# Shows "korvel <args>", single-quoting the arguments that need it.
show_korvel() {
  local line="korvel" a
  for a in "$@"; do
    if [[ $a =~ ^[A-Za-z0-9_./:=@-]+$ ]]; then line+=" $a"; else line+=" '$a'"; fi
  done
  show_cmd "$line"
}

fail() {
  failures=$((failures + 1))
  printf '%s✗ %s%s\n' "$red" "$*" "$plain"
}
check() {  # check <description> <command...>: counts a held check, reports a broken one
  local what=$1
  shift
  checks=$((checks + 1))
  "$@" || fail "$what"
}
has_line() { grep -Fxq -- "$2" "$1"; }
has_text() { grep -Fq -- "$2" "$1"; }
is_empty() { [ ! -s "$1" ]; }
count_lines() { grep -Fxc -- "$2" "$1" || true; }
equals() { [ "$1" = "$2" ]; }
matches() { [[ $1 =~ $2 ]]; }
mode_is() { [ "$(stat -c %a "$1" 2>/dev/null)" = "$2" ]; }
first_line_matches() { head -n 1 "$1" | grep -Eq -- "$2"; }
# The line after the exact line $2 in $1 is exactly $3.
line_follows() { grep -Fx -A1 -- "$2" "$1" | tail -n 1 | grep -Fxq -- "$3"; }
# abort <why>: a step the rest depends on did not happen.
abort() {
  fail "$*"
  printf '%sstopping the session early: %d of %d checks failed%s\n' "$red" "$failures" "$checks" "$plain"
  exit 1
}

# wait_until <seconds> <description> <command...>: polls every 50 ms.
wait_until() {
  local deadline=$((SECONDS + $1)) what=$2
  shift 2
  until "$@"; do
    if [ "$SECONDS" -ge "$deadline" ]; then
      fail "timed out waiting for $what"
      return 1
    fi
    sleep 0.05
  done
}
# True once the process has ended (gone, or a zombie waiting to be reaped).
ended() { [ ! -e "/proc/$1" ] || grep -q '^State:[[:space:]]*Z' "/proc/$1/status" 2>/dev/null; }
# stop <pid> <signal> <seconds> <name>: signals, waits, sets $rc.
stop() {
  kill "-$2" "$1" 2>/dev/null
  if wait_until "$3" "$4 to exit after SIG$2" ended "$1"; then
    wait "$1"
    rc=$?
  else
    kill -KILL "$1" 2>/dev/null
    wait "$1" 2>/dev/null
    rc=-1
  fi
}
# start_bg <stdout> <stderr> <command...>: runs in the background in $work,
# with SIGINT at its default (a script's background jobs otherwise ignore
# it); sets $pid.
start_bg() {
  local out=$1 err=$2
  shift 2
  (cd "$work" && trap - INT && exec "$@") >"$out" 2>"$err" &
  pid=$!
  bg_pids+=("$pid")
}
# run_korvel <name> <args...>: runs the verb in $work, shows both streams as
# they are, keeps them in $work/<name>.out/.err and the exit code in $rc.
run_korvel() {
  local name=$1
  shift
  show_korvel "$@"
  (cd "$work" && "$korvel" "$@") >"$work/$name.out" 2>"$work/$name.err"
  rc=$?
  cat "$work/$name.out" "$work/$name.err"
  say "(exit $rc)"
}
# Prints the dev console's lines that have not been shown yet.
dev_shown=0
show_dev_console() {
  local total
  total=$(wc -l <"$work/dev.out")
  if [ "$total" -gt "$dev_shown" ]; then
    say "dev console:"
    tail -n "+$((dev_shown + 1))" "$work/dev.out" | head -n "$((total - dev_shown))"
    dev_shown=$total
  fi
}

token=kds_demo_session_token_0001   # the stand-in accepts this one credential
workspace_id=3f2a8c1e-5b7d-4e9a-8c21-0d6f4b9a7e13
app_id=9c41d2e7-6a3b-4f58-b0e2-71d5c8a94f06
export XDG_RUNTIME_DIR=$work/run     # so dev's private socket directory is ours
mkdir -m 0700 "$XDG_RUNTIME_DIR"
unset ORLITH_APP_LISTEN_UDS KORVEL_TOKEN KORVEL_BASE_URL

# ---------------------------------------------------------------- the session

heading "korvel init — scaffold a demo app"
run_korvel init init demo-app
check "init exits 0" equals "$rc" 0
check "init prints the Created line" has_line "$work/init.out" "  Created demo-app/"
check "init prints the next step" has_line "$work/init.out" "    cd demo-app && python3 -m unittest discover tests"
check "init names the agent placeholder" has_line "$work/init.out" \
  '  Note: agent.ref is "REPLACE_WITH_AGENT_REF" — replace it with a real agent before publish.'
show_cmd "cd demo-app && python3 -m unittest discover tests"
(cd "$work/demo-app" && python3 -m unittest discover tests) >"$work/unittest.log" 2>&1
rc=$?
cat "$work/unittest.log"
check "the scaffolded tests pass" equals "$rc" 0

heading "the stand-in platform — a local program in place of the real one"
show_cmd "korvel-stand-in-platform -port 0 -token $token -url-file platform.url &"
start_bg "$work/platform.out" "$work/platform.log" \
  "$stand_in" -port 0 -token "$token" -url-file "$work/platform.url"
platform_pid=$pid
wait_until 10 "the stand-in platform's URL file" test -s "$work/platform.url" ||
  { cat "$work/platform.log"; abort "the stand-in platform did not start"; }
platform_url=$(head -n 1 "$work/platform.url" 2>/dev/null)
say "listening at $platform_url; it accepts only the token $token"
check "the platform URL is a loopback http URL" matches "$platform_url" '^http://127\.0\.0\.1:[0-9]+$'
export KORVEL_BASE_URL=$platform_url KORVEL_TOKEN=$token
say "exported KORVEL_BASE_URL and KORVEL_TOKEN for the verbs below"

heading "korvel dev — host the governed-call proxy (in the background)"
show_cmd "korvel dev --workspace demo-ws --app-dir demo-app &"
start_bg "$work/dev.out" "$work/dev.err" "$korvel" dev --workspace demo-ws --app-dir demo-app
dev_pid=$pid
wait_until 10 "the dev banner's last export line" has_text "$work/dev.out" "export ORLITH_AGENTD_UDS_SERVER_PID=" ||
  { cat "$work/dev.out" "$work/dev.err"; abort "korvel dev printed no banner"; }
proxy_sock=$(sed -n 's/^    export ORLITH_AGENTD_UDS=//p' "$work/dev.out")
proxy_token=$(sed -n 's/^    export ORLITH_AGENTD_UDS_TOKEN=//p' "$work/dev.out")
proxy_pid=$(sed -n 's/^    export ORLITH_AGENTD_UDS_SERVER_PID=//p' "$work/dev.out")
wait_until 10 "the proxy socket" test -S "$proxy_sock" || abort "no proxy socket at $proxy_sock"
# The proxy binds, then sets the socket's mode: the mode is final only once
# it is 0600 (one that never gets there fails the wait and the check below).
wait_until 10 "the proxy socket's mode 0600" mode_is "$proxy_sock" 600
show_dev_console
check "banner: title line" first_line_matches "$work/dev.out" '^korvel [^ ]+ · development session$'
check "banner: workspace line" has_line "$work/dev.out" "  workspace   demo-ws            (as you named it)"
check "banner: app line" has_line "$work/dev.out" "  app         demo-app"
check "banner: platform line" has_line "$work/dev.out" "  platform    $platform_url"
check "banner: notice" has_line "$work/dev.out" "  This is not production. Four things differ:"
check "banner: notice ends" has_line "$work/dev.out" "  place either way."
check "banner: instructions" has_line "$work/dev.out" \
  "  Your app reaches the platform through this proxy. In another terminal:"
check "banner: socket in a private directory under XDG_RUNTIME_DIR" \
  matches "$proxy_sock" "^$XDG_RUNTIME_DIR/korvel-[0-9a-f]{16}/uds\\.sock\$"
check "banner: peer-auth token" matches "$proxy_token" '^korvel-local-[0-9a-f]{32}$'
check "banner: the proxy's process id" equals "$proxy_pid" "$dev_pid"
check "socket directory is 0700" equals "$(stat -c %a "$(dirname "$proxy_sock")")" 700
check "socket file is 0600" mode_is "$proxy_sock" 600
check "dev writes nothing to standard error" is_empty "$work/dev.err"

heading "start the app — the scaffolded server.py, with the banner's exports"
export ORLITH_AGENTD_UDS=$proxy_sock ORLITH_AGENTD_UDS_TOKEN=$proxy_token ORLITH_AGENTD_UDS_SERVER_PID=$proxy_pid
app_sock=$(dirname "$proxy_sock")/app.sock   # where `korvel invoke` looks by default
show_cmd "export ORLITH_AGENTD_UDS=$proxy_sock"
show_cmd "export ORLITH_AGENTD_UDS_TOKEN=$proxy_token"
show_cmd "export ORLITH_AGENTD_UDS_SERVER_PID=$proxy_pid"
show_cmd "ORLITH_APP_LISTEN_UDS=$app_sock python3 demo-app/server.py &"
start_bg "$work/app.out" "$work/app.log" env ORLITH_APP_LISTEN_UDS="$app_sock" python3 -u demo-app/server.py
app_pid=$pid
wait_until 10 "the app's socket" test -S "$app_sock" || { cat "$work/app.log"; abort "the app did not start"; }
wait_until 5 "the app's listening line" has_text "$work/app.log" "listening on"
say "app:"
cat "$work/app.log"
check "the app listens on its own socket" has_line "$work/app.log" "listening on $app_sock"

heading "governed calls from the app — framed (length-prefixed JSON)"
cat >"$work/framed_call.py" <<'PY'
# One governed call over the proxy's framed protocol: a 4-byte big-endian
# length, then the JSON request; the answer comes back the same way.
import json, os, socket, struct, sys
verb, action, params = sys.argv[1], sys.argv[2], json.loads(sys.argv[3])
request = json.dumps({"auth_token": os.environ["ORLITH_AGENTD_UDS_TOKEN"], "kind": "action",
                      "verb": verb, "action": action, "params_json": params}).encode()
with socket.socket(socket.AF_UNIX) as s:
    s.connect(os.environ["ORLITH_AGENTD_UDS"])
    s.sendall(struct.pack(">I", len(request)) + request)
    answer = b""
    while len(answer) < 4 or len(answer) < 4 + struct.unpack(">I", answer[:4])[0]:
        chunk = s.recv(65536)
        if not chunk:
            break
        answer += chunk
print(answer[4:].decode())
PY
say "framed_call.py:"
sed 's/^/    /' "$work/framed_call.py"
framed() {  # framed <name> <verb> <action> <params>
  local name=$1
  shift
  show_cmd "python3 framed_call.py $1 $2 '$3'"
  (cd "$work" && python3 framed_call.py "$@") >"$work/$name.txt" 2>&1
  cat "$work/$name.txt"
}
framed framed_hello action hello '{"name":"framed"}'
check "framed hello: the platform's body as the summary" has_line "$work/framed_hello.txt" \
  '{"summary":{"action":"hello","message":"hello from the platform","params":{"name":"framed"}},"outcome":"ok"}'
framed framed_busy action busy '{}'
check "framed busy: the platform's code as the outcome" has_text "$work/framed_busy.txt" '"outcome":"quota_limit_reached"'
check "framed busy: the platform's message" has_text "$work/framed_busy.txt" \
  '"error":"action quota reached: 100 of 100 calls in this window"'
check "framed busy: bound" has_text "$work/framed_busy.txt" '"bound":100'
check "framed busy: counted" has_text "$work/framed_busy.txt" '"counted":100'
say "(framed calls are not reported on the dev console)"

heading "governed calls from the app — HTTP on the same socket"
http() {  # http <name> <path> <body>: POST with the session's bearer token
  local name=$1
  show_cmd "curl -i --unix-socket \$ORLITH_AGENTD_UDS -H \"Authorization: Bearer \$ORLITH_AGENTD_UDS_TOKEN\" -d '$3' http://app$2"
  curl -sS -i --max-time 20 --unix-socket "$ORLITH_AGENTD_UDS" \
    -H "Authorization: Bearer $ORLITH_AGENTD_UDS_TOKEN" -H "Content-Type: application/json" \
    -d "$3" "http://app$2" 2>&1 | tr -d '\r' >"$work/$name.txt"
  cat "$work/$name.txt"
  echo
}
http http_hello /v1/actions/hello '{"name":"http"}'
check "HTTP hello: status 200" first_line_matches "$work/http_hello.txt" '^HTTP/1\.1 200 '
check "HTTP hello: JSON" has_line "$work/http_hello.txt" "Content-Type: application/json"
check "HTTP hello: the platform's body as it is" has_line "$work/http_hello.txt" \
  '{"action":"hello","message":"hello from the platform","params":{"name":"http"}}'

http http_revoked /v1/actions/revoked '{}'
check "HTTP revoked: status 403" first_line_matches "$work/http_revoked.txt" '^HTTP/1\.1 403 '
check "HTTP revoked: a problem document" has_line "$work/http_revoked.txt" "Content-Type: application/problem+json"
check "HTTP revoked: code" has_text "$work/http_revoked.txt" '"code":"key_revoked"'
check "HTTP revoked: class" has_text "$work/http_revoked.txt" '"class":"policy-denied"'
check "HTTP revoked: the platform's message as detail" has_text "$work/http_revoked.txt" \
  '"detail":"this development session was revoked; its token is no longer accepted"'
wait_until 5 "the key_revoked refusal on the dev console" \
  has_line "$work/dev.out" "refused by the platform · 403 · key_revoked"
check "dev console: sign-in hint after the refusal" line_follows "$work/dev.out" \
  "refused by the platform · 403 · key_revoked" "  this development session was ended — sign in again"

http http_busy /v1/actions/busy '{}'
check "HTTP busy: status 429" first_line_matches "$work/http_busy.txt" '^HTTP/1\.1 429 '
check "HTTP busy: Retry-After header" has_line "$work/http_busy.txt" "Retry-After: 30"
check "HTTP busy: code" has_text "$work/http_busy.txt" '"code":"quota_limit_reached"'
check "HTTP busy: class" has_text "$work/http_busy.txt" '"class":"limit-exceeded"'
check "HTTP busy: bound" has_text "$work/http_busy.txt" '"bound":100'
check "HTTP busy: counted" has_text "$work/http_busy.txt" '"counted":100'
check "HTTP busy: retryAfter" has_text "$work/http_busy.txt" '"retryAfter":30'
check "HTTP busy: quotaKey" has_text "$work/http_busy.txt" '"quotaKey":"actions.per_minute"'
wait_until 5 "the quota refusal on the dev console" \
  has_line "$work/dev.out" "refused by the platform · 429 · quota_limit_reached"
check "dev console: generic hint after the quota refusal" line_follows "$work/dev.out" \
  "refused by the platform · 429 · quota_limit_reached" "  the platform refused this call"
show_dev_console

heading "korvel invoke — run the app's declared action the way the platform would"
run_korvel invoke invoke hello --app-dir demo-app --input '{"name":"newcomer"}'
check "invoke exits 0" equals "$rc" 0
check "invoke: app line" has_line "$work/invoke.out" "  app        demo-app"
check "invoke: socket line (found without ORLITH_APP_LISTEN_UDS)" has_line "$work/invoke.out" "  socket     $app_sock"
check "invoke: readyz line" has_line "$work/invoke.out" "  readyz     ok"
check "invoke: declared line" has_line "$work/invoke.out" "  declared   hello is declared in app.yaml — dispatching"
check "invoke: status line" has_line "$work/invoke.out" "  invoke     200"
check "invoke: the app's answer" has_line "$work/invoke.out" '  {"action": "hello", "message": "hello, newcomer"}'
check "invoke: closing note" has_line "$work/invoke.out" \
  "  and this invocation left no audit row. What your action may READ is unchanged."
check "invoke writes nothing to standard error" is_empty "$work/invoke.err"

heading "korvel check — would the platform accept this manifest?"
check_header() {  # check_header <name>: the header lines for the current app.yaml
  local bytes
  bytes=$(wc -c <"$work/demo-app/app.yaml")
  check "$1: title line" first_line_matches "$work/$1.out" '^korvel [^ ]+ · manifest check$'
  check "$1: app line" has_line "$work/$1.out" "  app         demo-app"
  check "$1: workspace line" has_line "$work/$1.out" "  workspace   $workspace_id"
  check "$1: manifest line" has_line "$work/$1.out" "  manifest    app.yaml ($bytes bytes, sent verbatim)"
  check "$1: nothing on standard error" is_empty "$work/$1.err"
}
say "The scaffold still names the placeholder agent, so the platform refuses it:"
run_korvel check_refused check --workspace "$workspace_id" --app "$app_id" --app-dir demo-app
check "refused check exits 1" equals "$rc" 1
check_header check_refused
check "refused: verdict line" has_line "$work/check_refused.out" \
  "  REFUSED — the platform would refuse this manifest at publish time"
check "refused: reason" has_line "$work/check_refused.out" "  reason: bind_failed"
check "refused: message" has_line "$work/check_refused.out" "  1 reference in the manifest did not bind"
check "refused: bind error" line_follows "$work/check_refused.out" \
  "    - [agent] REPLACE_WITH_AGENT_REF: names no agent in this workspace" \
  "      set agent.ref to an agent this app works for"
check "refused: closing line" has_line "$work/check_refused.out" \
  "  This is the platform's own verdict, fetched from the check publish runs."

say "Name a real agent in app.yaml and ask again:"
show_cmd "sed -i 's|REPLACE_WITH_AGENT_REF|agents/greeter|' demo-app/app.yaml"
sed -i 's|REPLACE_WITH_AGENT_REF|agents/greeter|' "$work/demo-app/app.yaml"
run_korvel check_admitted check --workspace "$workspace_id" --app "$app_id" --app-dir demo-app
check "admitted check exits 0" equals "$rc" 0
check_header check_admitted
check "admitted: verdict line" has_line "$work/check_admitted.out" \
  "  admitted — the platform would accept this manifest at publish."

say "A credential the platform does not accept gets no verdict at all:"
run_korvel check_401 check --workspace "$workspace_id" --app "$app_id" --app-dir demo-app --token kwk_not_a_real_key
check "401 check exits 3" equals "$rc" 3
check_header check_401
check "401: could-not-ask line" has_line "$work/check_401.out" \
  "  COULD NOT ASK — the check did not answer: platform returned 401"
check "401: not a verdict" has_line "$work/check_401.out" \
  "  This is NOT a verdict. Nothing here says your manifest is good or bad;"
check "401: hint" has_line "$work/check_401.out" \
  "  A 401 here means the credential itself was not accepted: a development-"

heading "stop everything"
show_cmd "kill -INT $dev_pid    # korvel dev"
stop "$dev_pid" INT 15 "korvel dev"
show_dev_console
check "dev exits 0 after SIGINT" equals "$rc" 0
check "dev writes nothing to standard error" is_empty "$work/dev.err"
check "the proxy socket is gone" test ! -e "$proxy_sock"
check "dev reported the HTTP quota refusal once (framed calls are not reported)" \
  equals "$(count_lines "$work/dev.out" "refused by the platform · 429 · quota_limit_reached")" 1
check "dev reported nothing for successful calls" \
  equals "$(grep -c '^refused by the platform\|^korvel: local failure' "$work/dev.out")" 2

show_cmd "kill -TERM $app_pid    # the app"
stop "$app_pid" TERM 10 "the app"
say "server.py leaves its socket file behind when it stops (its next start replaces it); removing it"
show_cmd "rm $app_sock"
rm -f "$app_sock"

show_cmd "kill -INT $platform_pid    # the stand-in platform"
stop "$platform_pid" INT 10 "the stand-in platform"
check "the stand-in platform exits 0 after SIGINT" equals "$rc" 0
check "the stand-in platform removed its URL file" test ! -e "$work/platform.url"
say "what reached the platform:"
cat "$work/platform.log"
check "platform: both hello calls arrived" \
  equals "$(count_lines "$work/platform.log" "stand-in platform: POST /v1/actions/hello → 200")" 2
check "platform: the revoked call arrived once" \
  equals "$(count_lines "$work/platform.log" "stand-in platform: POST /v1/actions/revoked → 403 key_revoked")" 1
check "platform: three verify requests" \
  equals "$(grep -c "^stand-in platform: POST /api/workspaces/$workspace_id/apps/$app_id/manifest/verify → " "$work/platform.log")" 3

leftover_sockets=$(find "$work" -type s)
check "no socket files left behind: $leftover_sockets" equals "$leftover_sockets" ""
# Every process of the session ran in $work: none may still be there.
alive=""
for p in /proc/[0-9]*; do
  case "$(readlink "$p/cwd" 2>/dev/null)" in
    "$work" | "$work"/*) alive="$alive ${p#/proc/}" ;;
  esac
done
check "no processes left behind:$alive" equals "$alive" ""
[ -z "$leftover_sockets$alive" ] && say "no socket files and no processes left behind"

echo
if [ "$failures" -eq 0 ]; then
  printf '%sAll %d checks held.%s\n' "$bold" "$checks" "$plain"
  exit 0
fi
printf '%s%d of %d checks failed.%s\n' "$red" "$failures" "$checks" "$plain"
exit 1
