#!/usr/bin/env python3
"""Peers that break the protocol on purpose, for what no real server does.

Each scenario listens on its own port (dual-stack: IPv4 and IPv6) and
answers every call as an ECHO would, that is with the call's argument bytes
as results, but delivers that answer in its own wrong way. The UDP
scenarios answer the procedure TALLY (12) properly, so that a test can count
the transmissions of a call. The scenarios and their ports are listed in
SCENARIOS and in README.md; the harness exports each port as
NORV_TEST_MISBEHAVE_<NAME>.

    misbehave.py [--ready-file PATH] [--no-portmapper] [--broadcast-responder]
"""

import argparse
import os
import socket
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hostile  # noqa: E402
import instrument  # noqa: E402
import reorder  # noqa: E402
import rpcwire as w  # noqa: E402

TALLY = 12

# name: (port, protocol)
SCENARIOS = {
    "UDP_FOREIGN_XID": (7301, "udp"),
    "UDP_SHORT": (7302, "udp"),
    "UDP_SILENT": (7303, "udp"),
    "UDP_OTHER_PORT": (7304, "udp"),
    "UDP_OTHER_ADDR": (7305, "udp"),
    "TCP_SILENT": (7311, "tcp"),
    "TCP_CLOSE": (7312, "tcp"),
    "TCP_FOREIGN_XID": (7313, "tcp"),
    "TCP_ZERO_HEADER": (7314, "tcp"),
    "TCP_BYTEWISE": (7315, "tcp"),
    "TCP_HUGE_HEADER": (7316, "tcp"),
    "TCP_CUT_REPLY": (7317, "tcp"),
}
OWN_SCENARIOS = dict(SCENARIOS)
# The hostile and reordering peers and the simulated instrument share the
# harness's start and port export.
SCENARIOS.update(hostile.SCENARIOS)
SCENARIOS.update(reorder.SCENARIOS)
SCENARIOS.update(instrument.SCENARIOS)

# The portmapper that answers PROG_UNAVAIL lives on port 111 of a second
# loopback address, where the real binding service does not listen.
PMAP_HOST = "127.0.0.2"
REAL_BINDER = ("127.0.0.1", 111)
OTHER_ADDR = "127.0.0.2"


def echo_reply(call):
    return w.accepted_reply(call.xid, call.args)


def ipv4_of(address):
    """The IPv4 text of an IPv4-mapped IPv6 address, or None."""
    host = address[0]
    return host[7:] if host.startswith("::ffff:") else None


class Tallies:
    def __init__(self):
        self.lock = threading.Lock()
        self.counts = {}

    def add(self, peer, proc):
        with self.lock:
            key = (peer[0], peer[1], proc)
            self.counts[key] = self.counts.get(key, 0) + 1

    def get(self, peer, proc):
        with self.lock:
            return self.counts.get((peer[0], peer[1], proc), 0)


def serve_udp(name, port):
    sock = w.dual_stack(socket.SOCK_DGRAM, port)
    other_port = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
    other_port.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
    other_port.bind(("::", 0))
    other_addr = None
    if name == "UDP_OTHER_ADDR":
        other_addr = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        other_addr.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            other_addr.bind((OTHER_ADDR, port))
        except OSError:
            other_addr = None
    tallies = Tallies()

    def loop():
        while True:
            data, peer = sock.recvfrom(65536)
            try:
                call = w.Call(data)
            except ValueError:
                continue
            tallies.add(peer, call.proc)
            if call.proc == TALLY and len(call.args) >= 4:
                (proc,) = struct.unpack(">I", call.args[:4])
                sock.sendto(w.accepted_reply(call.xid, w.u32(tallies.get(peer, proc))), peer)
                continue
            reply = echo_reply(call)
            if name == "UDP_FOREIGN_XID":
                sock.sendto(w.accepted_reply(call.xid ^ 0x5A5A5A5A, call.args), peer)
                sock.sendto(reply, peer)
            elif name == "UDP_SHORT":
                sock.sendto(reply[:3], peer)
                sock.sendto(reply, peer)
            elif name == "UDP_OTHER_PORT":
                other_port.sendto(reply, peer)
            elif name == "UDP_OTHER_ADDR":
                host4 = ipv4_of(peer)
                if other_addr is not None and host4 is not None:
                    other_addr.sendto(reply, (host4, peer[1]))
            # UDP_SILENT never answers anything but TALLY.

    return loop


def serve_tcp(name, port):
    listener = w.dual_stack(socket.SOCK_STREAM, port)
    listener.listen(64)

    def connection(conn):
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        try:
            for call in w.stream_calls(conn):
                reply = echo_reply(call)
                if name == "TCP_SILENT":
                    continue
                if name == "TCP_CLOSE":
                    return
                if name == "TCP_FOREIGN_XID":
                    conn.sendall(w.record(w.accepted_reply(call.xid ^ 0x5A5A5A5A, call.args)) + w.record(reply))
                elif name == "TCP_ZERO_HEADER":
                    conn.sendall(b"\0\0\0\0" + w.record(reply))
                elif name == "TCP_BYTEWISE":
                    wire = b""
                    for start in range(0, len(reply), 3):
                        piece = reply[start:start + 3]
                        last = w.LAST_FRAGMENT if start + 3 >= len(reply) else 0
                        wire += w.u32(last | len(piece)) + piece
                    for i in range(len(wire)):
                        conn.sendall(wire[i:i + 1])
                        time.sleep(0.0005)
                elif name == "TCP_HUGE_HEADER":
                    conn.sendall(w.u32(0xFFFFFFFF) + reply)
                elif name == "TCP_CUT_REPLY":
                    whole = w.record(reply)
                    conn.sendall(whole[:len(whole) // 2])
                    return
        except OSError:
            return
        finally:
            conn.close()

    return w.accept_loop(listener, connection)


def relay_udp(data):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.settimeout(10)
        s.sendto(data, REAL_BINDER)
        try:
            answer, _ = s.recvfrom(65536)
            return answer
        except socket.timeout:
            return None


def serve_portmapper():
    """Port 111 of PMAP_HOST: version 2 gets PROG_UNAVAIL, versions 3 and 4 reach the real service."""
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind((PMAP_HOST, 111))
    tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    tcp.bind((PMAP_HOST, 111))
    tcp.listen(16)

    def answer(data):
        call = w.Call(data)
        if call.vers == 2:
            return w.accepted_reply(call.xid, stat=w.PROG_UNAVAIL)
        return None

    def udp_request(data, peer):
        try:
            reply = answer(data)
        except ValueError:
            return
        if reply is None:
            reply = relay_udp(data)
        if reply is not None:
            udp.sendto(reply, peer)

    def udp_loop():
        while True:
            data, peer = udp.recvfrom(65536)
            threading.Thread(target=udp_request, args=(data, peer), daemon=True).start()

    def tcp_connection(conn):
        upstream = None
        try:
            while True:
                message = w.read_record(conn)
                if message is None:
                    return
                try:
                    reply = answer(message)
                except ValueError:
                    continue
                if reply is None:
                    if upstream is None:
                        upstream = socket.create_connection(REAL_BINDER, timeout=30)
                    upstream.sendall(w.record(message))
                    reply = w.read_record(upstream)
                    if reply is None:
                        return
                conn.sendall(w.record(reply))
        except OSError:
            return
        finally:
            conn.close()
            if upstream is not None:
                upstream.close()

    def tcp_loop():
        while True:
            conn, _ = tcp.accept()
            threading.Thread(target=tcp_connection, args=(conn,), daemon=True).start()

    return [udp_loop, tcp_loop]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--ready-file")
    parser.add_argument("--no-portmapper", action="store_true",
                        help="do not start the PROG_UNAVAIL portmapper nor the hostile binding service (port 111 is taken)")
    parser.add_argument("--broadcast-responder", action="store_true",
                        help="start the hostile broadcast responder (two-namespace form)")
    options = parser.parse_args()
    loops = []
    for name, (port, protocol) in OWN_SCENARIOS.items():
        loops.append(serve_udp(name, port) if protocol == "udp" else serve_tcp(name, port))
    loops.extend(hostile.loops(with_binder=not options.no_portmapper,
                               with_broadcast_responder=options.broadcast_responder))
    loops.extend(reorder.loops())
    if not options.no_portmapper:
        loops.extend(serve_portmapper())
    loops.extend(instrument.loops())
    for loop in loops:
        threading.Thread(target=loop, daemon=True).start()
    if options.ready_file:
        temporary = options.ready_file + ".tmp"
        with open(temporary, "w") as f:
            f.write("ready\n")
        os.replace(temporary, options.ready_file)
    threading.Event().wait()


if __name__ == "__main__":
    main()
