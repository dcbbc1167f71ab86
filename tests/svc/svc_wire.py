#!/usr/bin/env python3
"""Wire checks of a server made with the server library, by a raw client.

Starts the every-construct server (the command after "--", which gets the
options and netids appended), then checks over raw sockets:
  - the server's own answers: every field of the replies to a wrong RPC
    version, an unknown program, a version out of range, an unknown
    procedure, undecodable arguments and credentials it refuses;
  - the duplicate-request cache: a retransmitted non-idempotent call gets
    the first reply and does not run again;
  - hostile clients: a slow record, endless fragments, a huge record mark,
    more connections than the bound, garbage, half-open connections and a
    client that never reads, each while a good client is still served;
  - that the server stops cleanly when its input ends.

  svc_wire.py [--port N] [--only NAME] -- server command...

Prints one line per check and "N passed, N failed" last; exits nonzero on a
failure. Loopback addresses only; every wait is bounded.
"""

import argparse
import os
import resource
import select
import socket
import struct
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
import rpcwire as w  # noqa: E402

EVERY_PROG = 0x20006E90
CALLS = 1           # version 2: calls received so far (unsigned hyper)
PICK = 5            # version 1: colour -> result
ECHO_RECORD = 1     # version 1: everything -> everything

# The limits the server runs with, small enough for the checks to see them.
RECORD_MS = 1500
IDLE_MS = 3000
MAX_CONNECTIONS = 64
MAX_OUTPUT = 65536
MAX_RECORD = 256 * 1024
# How long a good client may wait for an answer while a hostile one works.
SERVED_WITHIN = 10.0

HOSTS = {"tcp": "127.0.0.1", "udp": "127.0.0.1", "tcp6": "::1", "udp6": "::1"}

results = []


def check(name, condition, detail=""):
    results.append(bool(condition))
    print(("ok   " if condition else "FAIL ") + name + ("" if condition or not detail else ": " + str(detail)))
    sys.stdout.flush()


class Server:
    def __init__(self, command, port):
        options = ["-c", "64", "60000",
                   "-l", "1", str(MAX_RECORD), "-l", "2", str(MAX_CONNECTIONS),
                   "-l", "3", str(IDLE_MS), "-l", "4", str(RECORD_MS), "-l", "5", str(MAX_OUTPUT),
                   "-t", "2"]
        if port:
            options += ["-p", str(port)]
        self.process = subprocess.Popen(command + options + ["tcp", "udp", "tcp6", "udp6"],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.ports = {}
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            line = self.process.stdout.readline()
            if not line:
                raise RuntimeError("the server ended before it was ready")
            parts = line.split()
            if parts == ["ready"]:
                break
            self.ports[parts[0]] = int(parts[1])
        else:
            raise RuntimeError("the server did not get ready")

    def stop(self):
        self.process.stdin.close()
        try:
            status = self.process.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.process.kill()
            return None, ""
        return status, self.process.stdout.read()


def call(server, netid, vers, proc, args=b"", cred=(w.AUTH_NONE, b""), timeout=SERVED_WITHIN):
    f = w.tcp_call if netid.startswith("tcp") else w.udp_call
    return f(HOSTS[netid], server.ports[netid], EVERY_PROG, vers, proc, args, timeout=timeout, cred=cred)


def raw_exchange(server, netid, message, timeout=5.0):
    """Sends one message as it is; returns the reply bytes, or None without one."""
    host, port = HOSTS[netid], server.ports[netid]
    if netid.startswith("udp"):
        s = socket.socket(w.family_of(host), socket.SOCK_DGRAM)
        try:
            s.settimeout(timeout)
            s.sendto(message, (host, port))
            return s.recvfrom(65536)[0]
        except socket.timeout:
            return None
        finally:
            s.close()
    s = socket.create_connection((host, port), timeout=timeout)
    try:
        s.sendall(w.record(message))
        return w.read_record(s)
    except socket.timeout:
        return None
    finally:
        s.close()


def served(server):
    """A good client's NULL calls over TCP and UDP both answered in time."""
    try:
        return (call(server, "tcp", 1, 0).ok and call(server, "udp", 1, 0).ok)
    except (OSError, ValueError):
        return False


def closed_by_server(sock, within):
    """Whether the server ends the connection within the time (reads that end or reset)."""
    deadline = time.monotonic() + within
    try:
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return False
            sock.settimeout(left)
            if not sock.recv(65536):
                return True
    except socket.timeout:
        return False
    except OSError:
        return True


def header_fields(reply_bytes):
    r = w.Reader(reply_bytes)
    return [r.u32() for _ in range(len(reply_bytes) // 4)]


# ---- The server's own answers -----------------------------------------------------

def own_answers(server):
    for netid in ("tcp", "udp", "tcp6", "udp6"):
        xid = w.new_xid()
        # RPC version 3: MSG_DENIED RPC_MISMATCH 2..2, and nothing more.
        m = w.u32(xid) + w.u32(w.CALL) + w.u32(3) + w.u32(EVERY_PROG) + w.u32(1) + w.u32(0) + w.u32(0) * 4
        reply = raw_exchange(server, netid, m)
        check(netid + " rpc version 3", reply is not None and header_fields(reply) ==
              [xid, w.REPLY, w.MSG_DENIED, w.RPC_MISMATCH, 2, 2], reply and header_fields(reply))

        cases = [
            ("unknown program", EVERY_PROG + 1, 1, 0, b"", [w.MSG_ACCEPTED, 0, 0, w.PROG_UNAVAIL]),
            ("version out of range", EVERY_PROG, 7, 0, b"", [w.MSG_ACCEPTED, 0, 0, w.PROG_MISMATCH, 1, 2]),
            ("unknown procedure", EVERY_PROG, 1, 99, b"", [w.MSG_ACCEPTED, 0, 0, w.PROC_UNAVAIL]),
            ("undecodable arguments", EVERY_PROG, 1, PICK, b"\0\0", [w.MSG_ACCEPTED, 0, 0, w.GARBAGE_ARGS]),
            ("null procedure", EVERY_PROG, 2, 0, b"", [w.MSG_ACCEPTED, 0, 0, w.SUCCESS]),
        ]
        for name, prog, vers, proc, args, expected in cases:
            xid = w.new_xid()
            reply = raw_exchange(server, netid, w.call_message(xid, prog, vers, proc, args))
            check(netid + " " + name, reply is not None and header_fields(reply) == [xid, w.REPLY] + expected,
                  reply and header_fields(reply))

        sys_cred = (w.AUTH_SYS, w.auth_sys_body(1, "svc-host", 10, 20, list(range(16))))
        refused = [
            ("seventeen groups", (w.AUTH_SYS, w.auth_sys_body(1, "svc-host", 10, 20, list(range(17)))), b""),
            ("a 256-byte machine name", (w.AUTH_SYS, w.auth_sys_body(1, "m" * 256, 10, 20, [])), b""),
            ("a cut AUTH_SYS body", (w.AUTH_SYS, w.auth_sys_body(1, "svc-host", 10, 20, [1, 2])[:-4]), b""),
        ]
        for name, cred, args in refused:
            xid = w.new_xid()
            reply = raw_exchange(server, netid, w.call_message(xid, EVERY_PROG, 1, 0, args, cred))
            check(netid + " credential with " + name, reply is not None and header_fields(reply) ==
                  [xid, w.REPLY, w.MSG_DENIED, w.AUTH_ERROR, 1], reply and header_fields(reply))
        # A 401-byte body is over the protocol's bound for the credential,
        # and for the verifier.
        for name, m, why in (
                ("credential", w.u32(0) + w.u32(w.CALL) + w.u32(2) + w.u32(EVERY_PROG) + w.u32(1) + w.u32(0)
                 + w.u32(w.AUTH_SYS) + w.opaque(b"x" * 401) + w.u32(0) + w.u32(0), 1),
                ("verifier", w.u32(0) + w.u32(w.CALL) + w.u32(2) + w.u32(EVERY_PROG) + w.u32(1) + w.u32(0)
                 + w.u32(0) + w.u32(0) + w.u32(0) + w.opaque(b"x" * 401), 3)):
            xid = w.new_xid()
            m = w.u32(xid) + m[4:]
            reply = raw_exchange(server, netid, m)
            check(netid + " 401-byte " + name, reply is not None and header_fields(reply) ==
                  [xid, w.REPLY, w.MSG_DENIED, w.AUTH_ERROR, why], reply and header_fields(reply))
        reply = call(server, netid, 1, 0, cred=sys_cred)
        check(netid + " sixteen groups accepted", reply.ok)
        # Unknown flavours reach the dispatch, which serves them here.
        reply = call(server, netid, 1, 0, cred=(390003, b"opaque credential"))
        check(netid + " unknown flavour reaches the dispatch", reply.ok)
        # Replies carry an AUTH_NONE verifier with no body.
        check(netid + " reply verifier", reply.verf == (w.AUTH_NONE, b""), reply.verf)
        # A reply to a message that is not a call: nothing at all.
        check(netid + " a reply is not answered",
              raw_exchange(server, netid, w.accepted_reply(w.new_xid()), timeout=1.0) is None)


# ---- The duplicate-request cache ----------------------------------------------------

def cache(server):
    for netid in ("udp", "udp6"):
        host, port = HOSTS[netid], server.ports[netid]
        s = socket.socket(w.family_of(host), socket.SOCK_DGRAM)
        s.settimeout(SERVED_WITHIN)
        s.bind((host, 0))
        xid = w.new_xid()
        request = w.call_message(xid, EVERY_PROG, 2, CALLS)
        s.sendto(request, (host, port))
        first = s.recvfrom(65536)[0]       # the reply the client "lost"
        s.sendto(request, (host, port))    # its retransmission
        again = s.recvfrom(65536)[0]
        check(netid + " retransmission gets the first reply", again == first)
        count = struct.unpack(">Q", w.Reply(first).results)[0]
        later = w.udp_call(host, port, EVERY_PROG, 2, CALLS, sock=s).results
        # The later call is the one call after the first: the retransmission did not run.
        check(netid + " the dispatch ran once", struct.unpack(">Q", later)[0] == count + 1,
              (count, struct.unpack(">Q", later)[0]))
        # From another port the same XID is another request.
        o = socket.socket(w.family_of(host), socket.SOCK_DGRAM)
        o.settimeout(SERVED_WITHIN)
        o.sendto(request, (host, port))
        other = o.recvfrom(65536)[0]
        check(netid + " another caller port runs again",
              struct.unpack(">Q", w.Reply(other).results)[0] == count + 2)
        o.close()
        s.close()
    # Streams have no cache: a repeated XID on a connection runs again.
    s = socket.create_connection((HOSTS["tcp"], server.ports["tcp"]), timeout=SERVED_WITHIN)
    xid = w.new_xid()
    values = []
    for _ in range(2):
        s.sendall(w.record(w.call_message(xid, EVERY_PROG, 2, CALLS)))
        values.append(struct.unpack(">Q", w.Reply(w.read_record(s)).results)[0])
    check("tcp repeated xid runs again", values[1] == values[0] + 1, values)
    s.close()


# ---- Hostile clients -------------------------------------------------------------------

def connect():
    return socket.create_connection(("127.0.0.1", server_ports["tcp"]), timeout=SERVED_WITHIN)


def hostile(server):
    # A slow record: a byte every 200 ms never makes a record in time.
    slow = connect()
    stop = threading.Event()

    def trickle():
        data = w.record(w.call_message(1, EVERY_PROG, 1, 0))
        try:
            for b in data[:-1]:
                if stop.wait(0.2):
                    return
                slow.send(bytes([b]))
        except OSError:
            pass

    t = threading.Thread(target=trickle, daemon=True)
    t.start()
    check("slow record: others served", served(server))
    check("slow record: closed at the record deadline", closed_by_server(slow, RECORD_MS / 1000 + 10))
    stop.set()
    t.join()
    slow.close()

    # Endless fragments: 8-byte fragments that never end the record.
    endless = connect()
    stop = threading.Event()

    def fragments():
        try:
            endless.send(w.u32(8) + w.call_message(2, EVERY_PROG, 1, 0)[:8])
            while not stop.wait(0.01):
                endless.send(w.u32(8) + b"\0" * 8)
        except OSError:
            pass

    t = threading.Thread(target=fragments, daemon=True)
    t.start()
    check("endless fragments: others served", served(server))
    check("endless fragments: closed", closed_by_server(endless, RECORD_MS / 1000 + 10))
    stop.set()
    t.join()
    endless.close()

    # A huge record mark: over the bound at once.
    for name, word in (("huge mark", 0xFFFFFFFF), ("mark just over the bound", 0x80000000 | (MAX_RECORD + 1))):
        s = connect()
        s.sendall(w.u32(word) + b"\0" * 64)
        check(name + ": closed at once", closed_by_server(s, 5))
        s.close()
    check("huge marks: others served", served(server))

    # A record that fits the bound exactly is served.
    s = connect()
    body = w.call_message(3, EVERY_PROG, 1, 0)
    body += b"\0" * (MAX_RECORD - len(body))
    s.sendall(w.record(body))
    reply = w.read_record(s)
    check("record of exactly the bound served", reply is not None and w.Reply(reply).ok)
    s.close()

    # Garbage: a record that is no call is dropped, and the connection still serves.
    s = connect()
    s.sendall(w.record(os.urandom(3)) + w.record(b"\xff" * 40))
    s.sendall(w.record(w.call_message(4, EVERY_PROG, 1, 0)))
    reply = w.read_record(s)
    check("garbage records dropped, connection serves on", reply is not None and w.Reply(reply).xid == 4)
    s.close()
    u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    for size in (0, 1, 7, 1000, 65000):
        u.sendto(os.urandom(size), ("127.0.0.1", server.ports["udp"]))
    u.close()
    check("garbage datagrams: others served", served(server))

    # Half-open: a connection that says nothing, one that stops in a record.
    quiet, halfway = connect(), connect()
    halfway.sendall(w.record(w.call_message(5, EVERY_PROG, 1, 0))[:10])
    check("half-open: others served", served(server))
    check("half-open mid-record: closed at the record deadline", closed_by_server(halfway, RECORD_MS / 1000 + 10))
    check("half-open silent: closed at the idle time", closed_by_server(quiet, IDLE_MS / 1000 + 10))
    quiet.close()
    halfway.close()

    # More connections than the bound: the extra ones are closed, the
    # datagram side serves throughout, and once they go TCP serves again.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = min(hard, 4096)
    if soft < want:
        resource.setrlimit(resource.RLIMIT_NOFILE, (want, hard))
    crowd = []
    try:
        for _ in range(min(2000, want - 100)):
            crowd.append(socket.create_connection(("127.0.0.1", server.ports["tcp"]), timeout=SERVED_WITHIN))
    except OSError as e:
        check("thousands of connections: connecting", len(crowd) >= 1000, e)
    # Passes over the connections still open, until enough are closed.
    open_ones = list(crowd)
    deadline = time.monotonic() + 30
    while len(open_ones) > MAX_CONNECTIONS and time.monotonic() < deadline:
        open_ones = [c for c in open_ones if not closed_by_server(c, 0.005)]
    closed = len(crowd) - len(open_ones)
    check("thousands of connections: all but the bound closed", closed >= len(crowd) - MAX_CONNECTIONS,
          (closed, len(crowd)))
    try:
        udp_ok = call(server, "udp", 1, 0).ok
    except OSError:
        udp_ok = False
    check("thousands of connections: datagrams served", udp_ok)
    for c in crowd:
        c.close()
    ok = False
    deadline = time.monotonic() + 20
    while not ok and time.monotonic() < deadline:
        try:
            ok = call(server, "tcp", 1, 0, timeout=2).ok
        except (OSError, ValueError):
            time.sleep(0.1)
    check("thousands of connections: served once they go", ok)

    # A client that never reads its replies: its output queue fills, the
    # server stops reading from it, serves others, and closes it when idle.
    greedy = connect()
    greedy.setblocking(False)
    request = w.record(w.call_message(6, EVERY_PROG, 1, PICK, w.u32(1)))
    sent = 0
    stalled = closed_early = False
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and not stalled:
        try:
            sent += greedy.send(request * 256)
        except BlockingIOError:
            # No room for a whole second: the server has stopped reading.
            stalled = not select.select([], [greedy], [], 1.0)[1]
        except OSError:
            # On a loaded machine the filling can outlast the idle time, and
            # the server has closed the connection already.
            stalled = closed_early = True
    check("never-reading client: the server stopped reading", stalled, sent)
    check("never-reading client: others served", served(server))
    greedy.setblocking(True)
    check("never-reading client: closed when idle",
          closed_early or closed_by_server(greedy, IDLE_MS / 1000 + 20))
    greedy.close()
    check("after the hostile clients: served", served(server))


server_ports = {}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--only", default="")
    parser.add_argument("command", nargs="+")
    args = parser.parse_args()
    server = Server(args.command, args.port)
    server_ports.update(server.ports)
    if args.port:
        check("serves on the port asked for", all(p == args.port for p in server.ports.values()), server.ports)
    try:
        for name, body in (("answers", own_answers), ("cache", cache), ("hostile", hostile)):
            if not args.only or args.only == name:
                body(server)
    finally:
        status, rest = server.stop()
    check("server stopped cleanly at the end of its input", status == 0 and "stopped" in rest, status)
    failed = results.count(False)
    print("%d passed, %d failed" % (results.count(True), failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
