"""XDR and RPC message helpers for the Python peers and tools.

Just enough of RFC 4506 and RFC 5531 to build calls and replies by hand,
including broken ones: the misbehaving peers, the readiness probe and the
self-test of the peers share it. Standard library only.
"""

import os
import socket
import struct
import threading
import time

CALL, REPLY = 0, 1
MSG_ACCEPTED, MSG_DENIED = 0, 1
SUCCESS, PROG_UNAVAIL, PROG_MISMATCH, PROC_UNAVAIL, GARBAGE_ARGS, SYSTEM_ERR = 0, 1, 2, 3, 4, 5
RPC_MISMATCH, AUTH_ERROR = 0, 1
AUTH_NONE, AUTH_SYS, AUTH_SHORT = 0, 1, 2

LAST_FRAGMENT = 0x80000000


def u32(value):
    return struct.pack(">I", value & 0xFFFFFFFF)


def opaque(data):
    return u32(len(data)) + data + b"\0" * (-len(data) % 4)


def string(text):
    return opaque(text.encode())


def auth_sys_body(stamp, machine, uid, gid, gids):
    return u32(stamp) + string(machine) + u32(uid) + u32(gid) + u32(len(gids)) + b"".join(u32(g) for g in gids)


def call_message(xid, prog, vers, proc, args=b"", cred=(AUTH_NONE, b""), verf=(AUTH_NONE, b"")):
    return (u32(xid) + u32(CALL) + u32(2) + u32(prog) + u32(vers) + u32(proc)
            + u32(cred[0]) + opaque(cred[1]) + u32(verf[0]) + opaque(verf[1]) + args)


def accepted_reply(xid, results=b"", stat=SUCCESS, verf=(AUTH_NONE, b"")):
    return u32(xid) + u32(REPLY) + u32(MSG_ACCEPTED) + u32(verf[0]) + opaque(verf[1]) + u32(stat) + results


def record(message):
    """One record of one fragment (TCP record marking)."""
    return u32(LAST_FRAGMENT | len(message)) + message


class Reader:
    """Reads XDR units from bytes; raises ValueError when they run out."""

    def __init__(self, data):
        self.data = data
        self.pos = 0

    def u32(self):
        if self.pos + 4 > len(self.data):
            raise ValueError("short message")
        (value,) = struct.unpack_from(">I", self.data, self.pos)
        self.pos += 4
        return value

    def i32(self):
        value = self.u32()
        return value - (1 << 32) if value & 0x80000000 else value

    def opaque(self):
        n = self.u32()
        if self.pos + n > len(self.data):
            raise ValueError("short opaque")
        value = self.data[self.pos:self.pos + n]
        self.pos += n + (-n % 4)
        return value

    def string(self):
        return self.opaque().decode(errors="replace")

    def rest(self):
        value = self.data[self.pos:]
        self.pos = len(self.data)
        return value


class Call:
    """A decoded call message; `args` holds the undecoded argument bytes."""

    def __init__(self, data):
        r = Reader(data)
        self.xid = r.u32()
        if r.u32() != CALL:
            raise ValueError("not a call")
        self.rpcvers = r.u32()
        self.prog, self.vers, self.proc = r.u32(), r.u32(), r.u32()
        self.cred = (r.u32(), r.opaque())
        self.verf = (r.u32(), r.opaque())
        self.args = r.rest()


class Reply:
    """A decoded reply: `accepted`, `stat` and `results`, or the denial's fields."""

    def __init__(self, data):
        r = Reader(data)
        self.xid = r.u32()
        if r.u32() != REPLY:
            raise ValueError("not a reply")
        self.reply_stat = r.u32()
        self.accepted = self.reply_stat == MSG_ACCEPTED
        self.verf = None
        self.results = b""
        self.low = self.high = None
        if self.accepted:
            self.verf = (r.u32(), r.opaque())
            self.stat = r.u32()
            if self.stat == PROG_MISMATCH:
                self.low, self.high = r.u32(), r.u32()
            else:
                self.results = r.rest()
        else:
            self.stat = r.u32()  # RPC_MISMATCH or AUTH_ERROR
            if self.stat == RPC_MISMATCH:
                self.low, self.high = r.u32(), r.u32()
            else:
                self.auth_stat = r.u32()

    @property
    def ok(self):
        return self.accepted and self.stat == SUCCESS


def new_xid():
    return struct.unpack(">I", os.urandom(4))[0]


def family_of(host):
    return socket.AF_INET6 if ":" in host else socket.AF_INET


def udp_call(host, port, prog, vers, proc, args=b"", timeout=5.0, cred=(AUTH_NONE, b""), sock=None):
    """Sends one call over UDP and returns the Reply with its xid (or raises socket.timeout)."""
    own = sock is None
    if own:
        sock = socket.socket(family_of(host), socket.SOCK_DGRAM)
    try:
        xid = new_xid()
        sock.settimeout(timeout)
        sock.sendto(call_message(xid, prog, vers, proc, args, cred), (host, port))
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise socket.timeout("no reply")
            sock.settimeout(left)
            data, _ = sock.recvfrom(65536)
            try:
                reply = Reply(data)
            except ValueError:
                continue
            if reply.xid == xid:
                return reply
    finally:
        if own:
            sock.close()


def dual_stack(kind, port):
    """A socket of the kind bound to port on every IPv4 and IPv6 address."""
    s = socket.socket(socket.AF_INET6, kind)
    s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("::", port))
    return s


def accept_loop(listener, connection):
    """A loop that serves each connection the listener accepts on a thread of its own."""

    def loop():
        while True:
            conn, _ = listener.accept()
            threading.Thread(target=connection, args=(conn,), daemon=True).start()

    return loop


def read_record(sock):
    """Reads one whole record from a stream socket; None when the peer closed first."""
    message = b""
    while True:
        header = read_exact(sock, 4)
        if header is None:
            return None
        (word,) = struct.unpack(">I", header)
        body = read_exact(sock, word & 0x7FFFFFFF)
        if body is None:
            return None
        message += body
        if word & LAST_FRAGMENT:
            return message


def stream_calls(sock):
    """Yields the calls a stream socket brings, passing over records that are
    not calls; ends when the peer closes."""
    while True:
        message = read_record(sock)
        if message is None:
            return
        try:
            call = Call(message)
        except ValueError:
            continue
        yield call


def read_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def tcp_call(host, port, prog, vers, proc, args=b"", timeout=5.0, cred=(AUTH_NONE, b""), sock=None):
    """Sends one call over TCP (a new connection unless one is given) and returns its Reply."""
    own = sock is None
    if own:
        sock = socket.create_connection((host, port), timeout=timeout)
    try:
        sock.settimeout(timeout)
        xid = new_xid()
        sock.sendall(record(call_message(xid, prog, vers, proc, args, cred)))
        while True:
            message = read_record(sock)
            if message is None:
                raise ConnectionError("connection closed")
            reply = Reply(message)
            if reply.xid == xid:
                return reply
    finally:
        if own:
            sock.close()


def control(address, command, timeout=3.0, tries=3):
    """Sends one command to the binding service's control channel; returns its answer text."""
    host, _, port = address.rpartition(":")
    host = host.strip("[]")
    with socket.socket(family_of(host), socket.SOCK_DGRAM) as sock:
        for _ in range(tries):
            sock.sendto(command.encode(), (host, int(port)))
            sock.settimeout(timeout)
            try:
                data, _ = sock.recvfrom(65536)
                return data.decode()
            except socket.timeout:
                continue
    raise socket.timeout("control channel did not answer")
