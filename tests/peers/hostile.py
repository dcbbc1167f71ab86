"""Hostile peers: servers that try to hold, crash or fool a client.

Each mode listens on its own port (dual-stack) of the misbehaving peers'
host; misbehave.py starts them with its own scenarios, so the harness
exports each port as NORV_TEST_MISBEHAVE_<NAME> too. A mode that keeps a
call busy stops after HOLD_SECONDS and closes the connection, so that a
client without a bound on its call ends at last.

The recorders answer nothing but their own queries: they count every whole
call they receive (by procedure, from anyone) and, over TCP, every
connection that ended inside a record. RECORD_QUERY (proc 900, argument: a
procedure number) answers the count of calls of that procedure;
BROKEN_QUERY (proc 901) answers the count of broken connections.

TCP_STALLED reads nothing of a connection for its first STALL_SECONDS, as
a server does that stops reading, so that a client's sends fill the socket
buffers and wait; then it counts into the TCP recorder's tallies.

The binding service at BINDER_HOST:111 (UDP; single form only) answers
GETPORT with a port above 65535 and sends every other call to GETADDR,
which it answers with a universal address whose port octets exceed 255.

The broadcast responder (pair form only) watches every UDP datagram that
reaches port 111 of the peers' namespace through a raw socket, beside the
real binding service that owns the port, and answers the remote calls
(CALLIT, rpcbind version 3 and portmapper version 2) meant for it from a
port of its own: calls of DRIP_PROGRAM get a valid answer every
DRIP_SECONDS, calls of FLOOD_PROGRAM valid answers as fast as it can send
them, each for HOLD_SECONDS from the first request of a transaction id;
an ECHO of STRAYS_ARGUMENT to the test program gets, at once, datagrams
that are no usable answer (STRAYS below), ahead of the real binding
service's answer.
"""

import socket
import struct
import threading
import time

import rpcwire as w

HOLD_SECONDS = 30
TALLY = 12  # answered with 0 by the UDP modes, for the harness's readiness probe
RECORD_QUERY = 900
BROKEN_QUERY = 901
# The GETPORT answer: 65536 + 9000, which 16 bits would take for 9000.
WIDE_PORT = 74536
WIDE_UADDR_V4 = "127.0.0.1.390.159"
WIDE_UADDR_V6 = "::1.390.159"
BINDER_HOST = "127.0.0.3"
# Programs the hostile binding service serves differently: GETPORT of
# GETADDR_PROGRAM is refused (PROG_UNAVAIL) so that the lookup asks GETADDR.
GETADDR_PROGRAM = 0x20006E77
STALL_SECONDS = 6  # longer than a held call's budget and margin in the tests
# Nodes of the nested list (int value, then a bool for the next node).
DEEP_NODES = 1000000
# Bytes of the oversized datagrams, beyond any receive buffer of the client.
OVERSIZED_BYTES = 20000
# The broadcast responder.
DRIP_PROGRAM = 0x20006E81
FLOOD_PROGRAM = 0x20006E82
DRIP_SECONDS = 3
FLOOD_PAUSE = 0.0005  # between two answers of the flood
STRAYS_ARGUMENT = "strays first"
ECHO = 1
BINDER_PORT = 111
# The test program's UDP port (7202) as a universal address tail.
PROGRAM_PORT = 7202
# The claims modes answer by procedure: a tree (int value, optional left,
# optional right), each node the left child of the one before, of that many
# levels (TCP only); or a count or length that claims far more than the few
# bytes behind it.
CLAIM_TREES = {1: 9999, 2: 100000, 3: 1000000}
CLAIM_COUNTS = {4: 0x0FFFFFFF, 5: 0x3FFFFFFF, 6: 0x40000000}  # structs, words, opaque bytes
CLAIM_BEHIND = 16

# name: (port, protocol)
SCENARIOS = {
    "TCP_TRICKLE": (7321, "tcp"),
    "TCP_ENDLESS_FRAGMENTS": (7322, "tcp"),
    "TCP_EMPTY_RECORDS": (7323, "tcp"),
    "TCP_WRONG_XID_DRIP": (7324, "tcp"),
    "TCP_BAD_REJECT": (7325, "tcp"),
    "TCP_BIG_VERIFIER": (7326, "tcp"),
    "TCP_DEEP_LIST": (7327, "tcp"),
    "TCP_RECORDER": (7328, "tcp"),
    "TCP_STALLED": (7329, "tcp"),
    "TCP_CLAIMS": (7330, "tcp"),
    "UDP_BAD_REJECT": (7331, "udp"),
    "UDP_BIG_VERIFIER": (7332, "udp"),
    "UDP_RECORDER": (7333, "udp"),
    "UDP_OVERSIZED_STRAY": (7334, "udp"),
    "UDP_OVERSIZED_REPLY": (7335, "udp"),
    "UDP_CLAIMS": (7336, "udp"),
}


def bad_reject(xid):
    """MSG_DENIED with a reject_stat that RFC 5531 does not define."""
    return w.u32(xid) + w.u32(w.REPLY) + w.u32(w.MSG_DENIED) + w.u32(7)


def big_verifier(xid, args):
    """An accepted reply whose verifier body is 404 bytes, over the 400 allowed."""
    return w.accepted_reply(xid, args, verf=(w.AUTH_NONE, b"\x55" * 404))


DEEP_LIST_RESULTS = (w.u32(1) + w.u32(7)) * DEEP_NODES + w.u32(0)


def deep_list(xid):
    return w.accepted_reply(xid, DEEP_LIST_RESULTS)


def deep_tree(levels):
    heads = b"".join(w.u32(i) + w.u32(1 if i + 1 < levels else 0) for i in range(levels))
    return heads + w.u32(0) * levels


_trees = {}


def claims(call):
    """The claims modes' answer to a call, or None for a procedure they do not serve."""
    if call.proc in CLAIM_TREES:
        levels = CLAIM_TREES[call.proc]
        if levels not in _trees:
            _trees[levels] = deep_tree(levels)
        return w.accepted_reply(call.xid, _trees[levels])
    if call.proc in CLAIM_COUNTS:
        return w.accepted_reply(call.xid, w.u32(CLAIM_COUNTS[call.proc]) + b"\x00\x00\x00\x01" * (CLAIM_BEHIND // 4))
    return None


class Recorder:
    def __init__(self):
        self.lock = threading.Lock()
        self.calls = {}
        self.broken = 0

    def call(self, proc):
        with self.lock:
            self.calls[proc] = self.calls.get(proc, 0) + 1

    def answer(self, call):
        """The answer to a query, or None for a call that is only recorded."""
        with self.lock:
            if call.proc == RECORD_QUERY and len(call.args) >= 4:
                (proc,) = struct.unpack(">I", call.args[:4])
                return w.accepted_reply(call.xid, w.u32(self.calls.get(proc, 0)))
            if call.proc == BROKEN_QUERY:
                return w.accepted_reply(call.xid, w.u32(self.broken))
        return None

    def break_seen(self):
        with self.lock:
            self.broken += 1


def read_record_or_break(conn):
    """(message, broken): broken when the peer closed inside a record."""
    fragments = []  # joined at the end: records of many megabytes come in
    while True:
        header = w.read_exact(conn, 4)
        if header is None:
            return None, bool(fragments)
        (word,) = struct.unpack(">I", header)
        body = w.read_exact(conn, word & 0x7FFFFFFF)
        if body is None:
            return None, True
        fragments.append(body)
        if word & w.LAST_FRAGMENT:
            return b"".join(fragments), False


def hold(conn, make_piece, interval):
    """Sends make_piece(i) every interval seconds until HOLD_SECONDS pass."""
    end = time.monotonic() + HOLD_SECONDS
    i = 0
    while time.monotonic() < end:
        conn.sendall(make_piece(i))
        i += 1
        time.sleep(interval)


def answer_tcp(name, conn, call, recorder):
    reply = w.accepted_reply(call.xid, call.args)
    if name == "TCP_TRICKLE":
        # A valid reply, one byte every 0.3 s.
        wire = w.record(reply)
        for i in range(len(wire)):
            conn.sendall(wire[i:i + 1])
            time.sleep(0.3)
    elif name == "TCP_ENDLESS_FRAGMENTS":
        # A reply to another call in a fragment that is not the last, then
        # more such fragments, never the last one: the client has to skip
        # the rest of a record that does not end.
        other = w.accepted_reply(call.xid ^ 0x5A5A5A5A, call.args)
        conn.sendall(w.u32(len(other)) + other)
        hold(conn, lambda i: w.u32(8) + w.u32(i) + w.u32(0), 0.01)
        return False
    elif name == "TCP_EMPTY_RECORDS":
        hold(conn, lambda i: w.u32(w.LAST_FRAGMENT) * 256, 0.001)
        return False
    elif name == "TCP_WRONG_XID_DRIP":
        hold(conn, lambda i: w.record(w.accepted_reply(call.xid ^ (0x1000 + i), call.args)), 0.5)
        return False
    elif name == "TCP_BAD_REJECT":
        conn.sendall(w.record(bad_reject(call.xid)))
    elif name == "TCP_BIG_VERIFIER":
        conn.sendall(w.record(big_verifier(call.xid, call.args)))
    elif name == "TCP_DEEP_LIST":
        conn.sendall(w.record(deep_list(call.xid)))
    elif name == "TCP_CLAIMS":
        answer = claims(call)
        if answer is not None:
            conn.sendall(w.record(answer))
    elif name in ("TCP_RECORDER", "TCP_STALLED"):
        recorder.call(call.proc)
        query = recorder.answer(call)
        if query is not None:
            conn.sendall(w.record(query))
    return True


def serve_tcp(name, port, recorder):
    listener = w.dual_stack(socket.SOCK_STREAM, port)
    listener.listen(64)

    def connection(conn):
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        if name == "TCP_STALLED":
            time.sleep(STALL_SECONDS)
        try:
            while True:
                message, broken = read_record_or_break(conn)
                if message is None:
                    if broken:
                        recorder.break_seen()
                    return
                try:
                    call = w.Call(message)
                except ValueError:
                    continue
                if not answer_tcp(name, conn, call, recorder):
                    return
        except OSError:
            return
        finally:
            conn.close()

    return w.accept_loop(listener, connection)


def oversized(message):
    """The message padded with zero bytes to OVERSIZED_BYTES."""
    return message + b"\0" * (OVERSIZED_BYTES - len(message))


def serve_udp(name, port):
    sock = w.dual_stack(socket.SOCK_DGRAM, port)
    other_port = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
    other_port.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
    other_port.bind(("::", 0))
    recorder = Recorder()

    def loop():
        while True:
            data, peer = sock.recvfrom(65536)
            try:
                call = w.Call(data)
            except ValueError:
                continue
            if call.proc == TALLY:
                # The harness's readiness probe.
                sock.sendto(w.accepted_reply(call.xid, w.u32(0)), peer)
            elif name == "UDP_BAD_REJECT":
                sock.sendto(bad_reject(call.xid), peer)
            elif name == "UDP_BIG_VERIFIER":
                sock.sendto(big_verifier(call.xid, call.args), peer)
            elif name == "UDP_CLAIMS":
                if call.proc in CLAIM_COUNTS:
                    sock.sendto(claims(call), peer)
            elif name == "UDP_RECORDER":
                recorder.call(call.proc)
                query = recorder.answer(call)
                if query is not None:
                    sock.sendto(query, peer)
            elif name == "UDP_OVERSIZED_STRAY":
                # Oversized strays: another call's reply from this port, then
                # this call's reply from another port; then the real reply.
                reply = w.accepted_reply(call.xid, call.args)
                sock.sendto(oversized(w.accepted_reply(call.xid ^ 0x5A5A5A5A, call.args)), peer)
                other_port.sendto(oversized(reply), peer)
                sock.sendto(reply, peer)
            elif name == "UDP_OVERSIZED_REPLY":
                # The call's own reply, whole in its first bytes, then padding.
                sock.sendto(oversized(w.accepted_reply(call.xid, call.args)), peer)

    return loop


def serve_binder():
    """Port 111 of BINDER_HOST over UDP: out-of-range answers to GETPORT and GETADDR."""
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind((BINDER_HOST, 111))

    def loop():
        while True:
            data, peer = udp.recvfrom(65536)
            try:
                call = w.Call(data)
            except ValueError:
                continue
            if call.vers == 2 and call.proc == 3:
                (prog,) = struct.unpack(">I", call.args[:4])
                if prog == GETADDR_PROGRAM:
                    udp.sendto(w.accepted_reply(call.xid, stat=w.PROG_UNAVAIL), peer)
                else:
                    udp.sendto(w.accepted_reply(call.xid, w.u32(WIDE_PORT)), peer)
            elif call.vers in (3, 4) and call.proc == 3:
                udp.sendto(w.accepted_reply(call.xid, w.string(WIDE_UADDR_V4)), peer)
            else:
                udp.sendto(w.accepted_reply(call.xid, stat=w.PROC_UNAVAIL), peer)

    return loop


def remote_call_answer(call, results, uaddr):
    """The answer to a CALLIT: rpcbind's (version 3) names the server by uaddr,
    the portmapper's (version 2) by the program's port."""
    if call.vers == 2:
        body = w.u32(PROGRAM_PORT)
    else:
        body = w.string(uaddr)
    return w.accepted_reply(call.xid, body + w.opaque(results))


def strays(call, target_args, host):
    """Datagrams that a client must drop or pass over, before the real answer."""
    good = remote_call_answer(call, target_args, "%s.%d.%d" % (host, PROGRAM_PORT >> 8, PROGRAM_PORT & 255))
    other = w.u32(call.xid ^ 0x5A5A5A5A) + good[4:]
    result = [other, good[:3], b"", good[:-2], oversized(other), oversized(good)]
    if call.vers != 2:
        # Answers whose universal address names a host, or a legacy numeric
        # form: none may be looked up or reach the callback.
        for text in ("localhost", "127.1", "0x7f.0.0.1", "0177.0.0.1"):
            result.append(remote_call_answer(call, target_args, "%s.28.34" % text))
    return result


def serve_broadcast_responder():
    """The broadcast responder; None when no raw socket can be had here."""
    try:
        watch = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_UDP)
    except OSError as e:
        print("hostile: no broadcast responder: %s" % e, flush=True)
        return None
    out = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    out_lock = threading.Lock()
    seen = set()

    def send(data, peer):
        with out_lock:
            try:
                out.sendto(data, peer)
            except OSError:
                pass  # a full buffer during the flood

    def repeat(answer, peer, pause):
        end = time.monotonic() + HOLD_SECONDS
        while time.monotonic() < end:
            send(answer, peer)
            time.sleep(pause)

    def handle(packet):
        header = (packet[0] & 0x0F) * 4
        if len(packet) < header + 8:
            return
        source = socket.inet_ntoa(packet[12:16])
        src_port, dst_port = struct.unpack(">HH", packet[header:header + 4])
        if dst_port != BINDER_PORT:
            return
        try:
            call = w.Call(packet[header + 8:])
            if call.prog != 100000 or call.proc != 5 or call.vers not in (2, 3):
                return
            r = w.Reader(call.args)
            prog, _vers, proc = r.u32(), r.u32(), r.u32()
            target_args = r.opaque()
        except (ValueError, struct.error, IndexError):
            return
        peer = (source, src_port)
        # The answers name this host by its address facing the caller.
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
            probe.connect(peer)
            host = probe.getsockname()[0]
        uaddr = "%s.%d.%d" % (host, PROGRAM_PORT >> 8, PROGRAM_PORT & 255)
        if prog in (DRIP_PROGRAM, FLOOD_PROGRAM):
            key = (source, src_port, call.xid)
            if key in seen:
                return  # a later cycle's copy: the first one is being answered
            seen.add(key)
            pause = DRIP_SECONDS if prog == DRIP_PROGRAM else FLOOD_PAUSE
            threading.Thread(target=repeat, args=(remote_call_answer(call, target_args, uaddr), peer, pause),
                             daemon=True).start()
        elif proc == ECHO and w.Reader(target_args).string() == STRAYS_ARGUMENT:
            for datagram in strays(call, target_args, host):
                send(datagram, peer)

    def loop():
        while True:
            packet = watch.recv(65536)
            try:
                handle(packet)
            except Exception as e:  # one odd packet must not end the responder
                print("hostile: broadcast responder: %r" % e, flush=True)

    return loop


def loops(with_binder, with_broadcast_responder=False):
    """The serving loops of every mode (and of the binding service when asked)."""
    result = []
    tcp_recorder = Recorder()  # shared by TCP_RECORDER and TCP_STALLED
    for name, (port, protocol) in SCENARIOS.items():
        if protocol == "tcp":
            result.append(serve_tcp(name, port, tcp_recorder if name in ("TCP_RECORDER", "TCP_STALLED") else Recorder()))
        else:
            result.append(serve_udp(name, port))
    if with_binder:
        result.append(serve_binder())
    if with_broadcast_responder:
        responder = serve_broadcast_responder()
        if responder is not None:
            result.append(responder)
    return result
