"""Reordering peers: servers that answer the calls of one client in an order
and at moments the client chooses, for clients that keep many calls in
flight.

Any program and version. Each client is a TCP connection, or a UDP source
address and port. Every argument and result is XDR unsigned words; each
procedure answers its last argument word v:

  1 VALUE(v)            at once
  2 GATHER(n, order, v) held until n GATHER calls of the client are held, then
                        all of them: order 0 in reverse arrival order, 1
                        shuffled (seeded by n), 2 in arrival order
  3 HOLD(v)             held until the client calls RELEASE
  4 RELEASE(v)          first every held HOLD reply of the client, in arrival
                        order, then this one
  5 DELAY(ms, v)        after ms milliseconds
  6 DROPFIRST(v)        UDP: the first transmission of each identifier is
                        dropped, a retransmission answered; TCP: at once
 12 TALLY               0 (the harness's readiness probe)

A UDP retransmission of a call that is held is not held twice, and one of
a call already answered is answered again (a datagram may be lost).
"""

import random
import socket
import struct
import threading

import rpcwire as w

VALUE, GATHER, HOLD, RELEASE, DELAY, DROPFIRST = 1, 2, 3, 4, 5, 6
TALLY = 12

# name: (port, protocol)
SCENARIOS = {
    "TCP_REORDER": (7351, "tcp"),
    "UDP_REORDER": (7352, "udp"),
}


def words(args):
    count = len(args) // 4
    return list(struct.unpack(">%dI" % count, args[: count * 4]))


class Client:
    """What the peer holds for one client."""

    def __init__(self):
        self.gathered = {}  # xid -> (arrival, n, order, reply)
        self.held = {}      # xid -> (arrival, reply)
        self.arrivals = 0
        self.seen_once = set()
        self.answered = {}  # xid -> reply (UDP)


class Peer:
    def __init__(self, send, udp):
        self.send = send  # send(reply bytes) for this client
        self.udp = udp
        self.client = Client()
        self.lock = threading.Lock()

    def serve(self, data):
        try:
            call = w.Call(data)
        except (ValueError, struct.error):
            return
        args = words(call.args)
        v = args[-1] if args else 0
        reply = w.accepted_reply(call.xid, w.u32(v))
        out = []
        c = self.client
        with self.lock:
            c.arrivals += 1
            if self.udp and call.xid in c.answered:
                out.append(c.answered[call.xid])
            elif call.proc == TALLY:
                out.append(w.accepted_reply(call.xid, w.u32(0)))
            elif call.proc == GATHER and len(args) >= 3:
                n, order = args[0], args[1]
                c.gathered.setdefault(call.xid, (c.arrivals, reply))
                if len(c.gathered) >= n:
                    batch = sorted(c.gathered.values())
                    c.gathered = {}
                    if order == 0:
                        batch.reverse()
                    elif order == 1:
                        random.Random(n).shuffle(batch)
                    out.extend(r for _, r in batch)
            elif call.proc == HOLD:
                c.held.setdefault(call.xid, (c.arrivals, reply))
            elif call.proc == RELEASE:
                out.extend(r for _, r in sorted(c.held.values()))
                c.held = {}
                out.append(reply)
            elif call.proc == DELAY and len(args) >= 2:
                timer = threading.Timer(args[0] / 1000.0, self.send, args=(reply,))
                timer.daemon = True
                timer.start()
            elif call.proc == DROPFIRST and self.udp and call.xid not in c.seen_once:
                c.seen_once.add(call.xid)
            else:
                out.append(reply)
            if self.udp:
                for r in out:
                    c.answered[struct.unpack(">I", r[:4])[0]] = r
        for r in out:
            self.send(r)


def serve_tcp(port):
    listener = w.dual_stack(socket.SOCK_STREAM, port)
    listener.listen(64)

    def connection(conn):
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        write_lock = threading.Lock()

        def send(reply):
            with write_lock:
                try:
                    conn.sendall(w.record(reply))
                except OSError:
                    pass

        peer = Peer(send, udp=False)
        try:
            while True:
                data = w.read_record(conn)
                if data is None:
                    break
                peer.serve(data)
        except OSError:
            pass
        finally:
            conn.close()

    return w.accept_loop(listener, connection)


def serve_udp(port):
    sock = w.dual_stack(socket.SOCK_DGRAM, port)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
    peers = {}

    def loop():
        while True:
            data, source = sock.recvfrom(65536)
            peer = peers.get(source)
            if peer is None:
                peer = Peer(lambda reply, to=source: sock.sendto(reply, to), udp=True)
                peers[source] = peer
            peer.serve(data)

    return loop


def loops():
    result = []
    for name, (port, protocol) in SCENARIOS.items():
        result.append(serve_tcp(port) if protocol == "tcp" else serve_udp(port))
    return result
