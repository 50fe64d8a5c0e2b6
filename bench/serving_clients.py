#!/usr/bin/env python3
"""Clients of a running korvel dev: kept-alive HTTP calls, one-call HTTP
connections and framed calls, ten clients of each kind at a time.

    python3 bench/serving_clients.py SOCKET TOKEN CALLS   # CALLS per kind

Every answer must be a success; exits non-zero otherwise. bench/serving-order.sh
and bench/profile-train.sh drive the proxy with it.
"""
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
                    raise RuntimeError(head.decode(errors="replace"))
                return data
        chunk = s.recv(65536)
        if not chunk:
            raise RuntimeError("the proxy closed a connection early")
        data += chunk
frame = json.dumps({"kind": "action", "verb": "query", "action": "query",
                    "params_json": {"x": 1}, "auth_token": token}).encode()
frame = struct.pack(">I", len(frame)) + frame
failures = []
def client(kind, n):
    try:
        calls_of(kind, n)
    except (OSError, RuntimeError) as e:
        failures.append(f"{kind}: {e}")
def calls_of(kind, n):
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
if failures:
    sys.exit("serving_clients: " + "; ".join(failures))
