#!/usr/bin/env python3
"""Self-test of the test peers, with raw sockets and no part of the library.

Runs inside the harness (both forms) and checks that the binding service,
the test program and the misbehaving peers behave as tests/peers/README.md
says, so that a client test that fails points at the client, not the peers.
"""

import os
import socket
import struct
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rpcwire as w  # noqa: E402

ENV = os.environ
PROG = int(ENV.get("NORV_TEST_PROG", "0"))
HOST = ENV.get("NORV_TEST_HOST", "")
HOST6 = ENV.get("NORV_TEST_HOST6", "")
TCP_PORT = int(ENV.get("NORV_TEST_PORT_TCP", "0"))
UDP_PORT = int(ENV.get("NORV_TEST_PORT_UDP", "0"))
CONTROL = ENV.get("NORV_TEST_CONTROL", "")
PAIR = ENV.get("NORV_TEST_NETNS") == "pair"
RPCB = 100000


def misbehave_port(name):
    return int(ENV["NORV_TEST_MISBEHAVE_" + name])


def rpcb_args(prog, vers, netid, addr="", owner=""):
    return w.u32(prog) + w.u32(vers) + w.string(netid) + w.string(addr) + w.string(owner)


def mapping(prog, vers, prot):
    return w.u32(prog) + w.u32(vers) + w.u32(prot) + w.u32(0)


def configure(switches=""):
    answer = w.control(CONTROL, "configure " + switches)
    assert answer.startswith("ok"), answer


def call(transport, host, port, prog, vers, proc, args=b"", timeout=5.0, cred=(w.AUTH_NONE, b"")):
    fn = w.udp_call if transport == "udp" else w.tcp_call
    return fn(host, port, prog, vers, proc, args, timeout=timeout, cred=cred)


def no_answer(host, port, prog, vers, proc, args=b"", wait=1.0):
    try:
        w.udp_call(host, port, prog, vers, proc, args, timeout=wait)
        return False
    except socket.timeout:
        return True


def expected_host6():
    return "fd4e:5654::1" if PAIR else "::1"


class BindingService(unittest.TestCase):
    def tearDown(self):
        configure()

    def test_getport_gives_each_protocols_port(self):
        cases = [(1, 6, TCP_PORT), (1, 17, UDP_PORT), (2, 6, TCP_PORT), (2, 17, UDP_PORT),
                 # Remote Tea's GETPORT falls back to another version of the program.
                 (3, 17, UDP_PORT)]
        for vers, prot, port in cases:
            with self.subTest(vers=vers, prot=prot):
                reply = w.udp_call(HOST, 111, RPCB, 2, 3, mapping(PROG, vers, prot))
                self.assertTrue(reply.ok)
                self.assertEqual(w.Reader(reply.results).u32(), port)
        reply = w.udp_call(HOST, 111, RPCB, 2, 3, mapping(PROG + 1, 1, 17))
        self.assertEqual(w.Reader(reply.results).u32(), 0)

    def test_getaddr_reports_the_address_facing_the_caller(self):
        p_tcp = "%d.%d" % (TCP_PORT >> 8, TCP_PORT & 255)
        p_udp = "%d.%d" % (UDP_PORT >> 8, UDP_PORT & 255)
        cases = [("tcp", HOST + "." + p_tcp), ("udp", HOST + "." + p_udp),
                 ("tcp6", expected_host6() + "." + p_tcp), ("udp6", expected_host6() + "." + p_udp)]
        for asked in (HOST, HOST6):
            for version in (3, 4):
                for netid, uaddr in cases:
                    with self.subTest(asked=asked, version=version, netid=netid):
                        reply = w.udp_call(asked, 111, RPCB, version, 3, rpcb_args(PROG, 1, netid))
                        self.assertTrue(reply.ok)
                        self.assertEqual(w.Reader(reply.results).string(), uaddr)
        reply = w.udp_call(HOST, 111, RPCB, 4, 3, rpcb_args(PROG + 1, 1, "udp"))
        self.assertEqual(w.Reader(reply.results).string(), "")

    def test_set_unset_and_dump(self):
        prog = PROG + 7
        reply = w.udp_call(HOST, 111, RPCB, 4, 1, rpcb_args(prog, 1, "udp", "0.0.0.0.3.4", "me"))
        if PAIR:
            # The caller is in the other namespace, not on this host.
            self.assertEqual(w.Reader(reply.results).u32(), 0)
            return
        self.assertEqual(w.Reader(reply.results).u32(), 1)
        again = w.udp_call(HOST, 111, RPCB, 4, 1, rpcb_args(prog, 1, "udp", "0.0.0.0.3.5", "me"))
        self.assertEqual(w.Reader(again.results).u32(), 0, "a taken triple is refused")
        found = w.udp_call(HOST, 111, RPCB, 3, 3, rpcb_args(prog, 1, "udp"))
        self.assertEqual(w.Reader(found.results).string(), HOST + ".3.4")
        dump = w.Reader(w.udp_call(HOST, 111, RPCB, 4, 4).results)
        listed = []
        while dump.u32():
            listed.append((dump.u32(), dump.u32(), dump.string(), dump.string(), dump.string()))
        self.assertIn((prog, 1, "udp", HOST + ".3.4", "me"), listed)
        self.assertIn((PROG, 2, "tcp6", expected_host6() + ".%d.%d" % (TCP_PORT >> 8, TCP_PORT & 255),
                       "norv-peers"), listed)
        self.assertIn((PROG, 1, "udp", HOST + ".%d.%d" % (UDP_PORT >> 8, UDP_PORT & 255), "unknown"), listed)
        gone = w.udp_call(HOST, 111, RPCB, 4, 2, rpcb_args(prog, 1, ""))
        self.assertEqual(w.Reader(gone.results).u32(), 1)
        found = w.udp_call(HOST, 111, RPCB, 4, 3, rpcb_args(prog, 1, "udp"))
        self.assertEqual(w.Reader(found.results).string(), "")

    def test_switches_decide_which_versions_answer(self):
        served, unavail = "served", "unavail"
        cases = [
            ("", {2: served, 3: served, 4: served}),
            ("--no-v2", {2: (3, 4), 3: served, 4: served}),
            ("--no-v34", {2: served, 3: (2, 2), 4: (2, 2)}),
            ("--no-v4", {2: served, 3: served, 4: (2, 3)}),
            ("--no-v2 --no-v4", {2: (3, 3), 3: served, 4: (3, 3)}),
            ("--low-version=3", {2: (3, 4), 3: served, 4: served}),
            ("--low-version=5", {2: (5, 5), 3: (5, 5), 4: (5, 5)}),
            ("--no-v2 --no-v34", {2: unavail, 3: unavail, 4: unavail}),
        ]
        for switches, expected in cases:
            configure(switches)
            for version, outcome in expected.items():
                with self.subTest(switches=switches, version=version):
                    reply = w.udp_call(HOST, 111, RPCB, version, 0)
                    self.assertTrue(reply.accepted)
                    if outcome == served:
                        self.assertEqual(reply.stat, w.SUCCESS)
                    elif outcome == unavail:
                        self.assertEqual(reply.stat, w.PROG_UNAVAIL)
                    else:
                        self.assertEqual((reply.stat, reply.low, reply.high), (w.PROG_MISMATCH,) + outcome)

    def test_fixed_getaddr_answer(self):
        for answer in ("128.168.0.5.8.1", "", "not-an-address"):
            configure("--getaddr-answer=" + answer)
            for version in (3, 4):
                with self.subTest(answer=answer, version=version):
                    reply = w.udp_call(HOST, 111, RPCB, version, 3, rpcb_args(PROG, 1, "tcp"))
                    self.assertEqual(w.Reader(reply.results).string(), answer)
        # GETPORT is not affected.
        reply = w.udp_call(HOST, 111, RPCB, 2, 3, mapping(PROG, 1, 6))
        self.assertEqual(w.Reader(reply.results).u32(), TCP_PORT)

    def test_delay_holds_the_chosen_versions_and_ends_with_the_switches(self):
        configure("--delay-ms=3000 --delay-versions=4")
        start = time.monotonic()
        w.udp_call(HOST, 111, RPCB, 4, 0, timeout=10)
        self.assertGreaterEqual(time.monotonic() - start, 2.9)
        start = time.monotonic()
        w.udp_call(HOST, 111, RPCB, 3, 0, timeout=10)
        self.assertLess(time.monotonic() - start, 2.5, "version 3 does not wait")

        configure("--delay-ms=60000")
        answered = []
        thread = threading.Thread(target=lambda: answered.append(w.tcp_call(HOST, 111, RPCB, 2, 0, timeout=30)))
        start = time.monotonic()
        thread.start()
        time.sleep(0.3)
        configure()
        thread.join(30)
        self.assertTrue(answered and answered[0].ok)
        self.assertLess(time.monotonic() - start, 20, "a new configuration ends a pending delay")

    def test_call_log_records_protocol_version_and_arguments(self):
        self.assertEqual(w.control(CONTROL, "clear"), "ok")
        w.udp_call(HOST, 111, RPCB, 4, 3, rpcb_args(PROG, 2, "tcp6", "1.2.3.4.0.111", "x"))
        w.tcp_call(HOST6, 111, RPCB, 2, 3, mapping(PROG, 1, 6))
        lines = w.control(CONTROL, "calls").split("\n")
        self.assertEqual(lines[0], "ok")
        self.assertIn("udp v4 p3 prog=%d vers=2 netid=tcp6 addr=1.2.3.4.0.111 owner=x" % PROG, lines)
        self.assertIn("tcp6 v2 p3 prog=%d vers=1 prot=6" % PROG, lines)
        self.assertTrue(w.control(CONTROL, "frobnicate").startswith("error"))

    def test_callit_forwards_and_answers_only_success(self):
        text = w.string("forwarded")
        v2 = w.udp_call(HOST, 111, RPCB, 2, 5, w.u32(PROG) + w.u32(1) + w.u32(1) + w.opaque(text))
        r = w.Reader(v2.results)
        self.assertEqual(r.u32(), UDP_PORT)
        self.assertEqual(r.opaque(), text)
        v3 = w.udp_call(HOST, 111, RPCB, 3, 5, w.u32(PROG) + w.u32(2) + w.u32(1) + w.opaque(text))
        r = w.Reader(v3.results)
        self.assertEqual(r.string(), "%s.%d.%d" % (HOST, UDP_PORT >> 8, UDP_PORT & 255))
        self.assertEqual(r.opaque(), text)
        fail = w.u32(1) + w.u32(0) + w.u32(0)
        for version, args in ((2, w.u32(PROG) + w.u32(1) + w.u32(10) + w.opaque(fail)),
                              (3, w.u32(PROG) + w.u32(1) + w.u32(10) + w.opaque(fail)),
                              (3, w.u32(PROG + 1) + w.u32(1) + w.u32(0) + w.opaque(b""))):
            with self.subTest(version=version):
                self.assertTrue(no_answer(HOST, 111, RPCB, version, 5, args, wait=1.5))

    @unittest.skipUnless(PAIR, "broadcast needs the two-namespace form")
    def test_broadcast_callit_reaches_the_other_namespace(self):
        bcast = ENV["NORV_TEST_BCAST_ADDR"]
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
            for version, decode in ((2, lambda r: r.u32()), (3, lambda r: r.string())):
                reply = w.udp_call(bcast, 111, RPCB, version, 5,
                                   w.u32(PROG) + w.u32(1) + w.u32(8) + w.opaque(b""), sock=s,
                                   cred=(w.AUTH_SYS, w.auth_sys_body(7, "bcaster", 0, 0, [0])))
                r = w.Reader(reply.results)
                where = decode(r)
                cred = w.Reader(r.opaque())
                self.assertEqual(cred.u32(), w.AUTH_SYS, "the caller's credential is forwarded")
                self.assertEqual((cred.u32(), cred.string()), (7, "bcaster"))
                self.assertIn(str(UDP_PORT) if version == 2 else HOST, str(where))


class TestProgram(unittest.TestCase):
    def endpoints(self):
        for transport, port in (("udp", UDP_PORT), ("tcp", TCP_PORT)):
            for host in (HOST, HOST6):
                yield transport, host, port

    def test_basic_procedures_and_framework_answers(self):
        for transport, host, port in self.endpoints():
            with self.subTest(transport=transport, host=host):
                echo = call(transport, host, port, PROG, 1, 1, w.string("hello"))
                self.assertEqual(w.Reader(echo.results).string(), "hello")
                add = call(transport, host, port, PROG, 2, 2, w.u32(0x7FFFFFFF) + w.u32(1))
                self.assertEqual(w.Reader(add.results).i32(), -0x80000000)
                where = w.Reader(call(transport, host, port, PROG, 2, 11).results)
                self.assertEqual(where.u32(), 2)
                self.assertEqual(where.string(), transport + ("6" if ":" in host else ""))
                where.string()
                self.assertNotEqual(where.u32(), 0)
                v3 = call(transport, host, port, PROG, 3, 0)
                self.assertEqual((v3.stat, v3.low, v3.high), (w.PROG_MISMATCH, 1, 2))
                self.assertEqual(call(transport, host, port, PROG, 1, 99).stat, w.PROC_UNAVAIL)
                self.assertEqual(call(transport, host, port, PROG + 1, 1, 0).stat, w.PROG_UNAVAIL)

    def test_blob_sink_digest(self):
        cases = [("udp", 0), ("udp", 8000), ("tcp", 3 * 1024 * 1024 + 1)]
        for transport, n in cases:
            with self.subTest(transport=transport, n=n):
                port = UDP_PORT if transport == "udp" else TCP_PORT
                blob = w.Reader(call(transport, HOST, port, PROG, 1, 5, w.u32(n), timeout=30).results).opaque()
                self.assertEqual(blob, bytes(i % 251 for i in range(n)))
        self.assertEqual(call("udp", HOST, UDP_PORT, PROG, 1, 5, w.u32(70000)).stat, w.SYSTEM_ERR)
        data = os.urandom(1 << 20)
        sink = call("tcp", HOST, TCP_PORT, PROG, 1, 6, w.opaque(data), timeout=30)
        self.assertEqual(w.Reader(sink.results).u32(), len(data))
        digest = call("tcp", HOST, TCP_PORT, PROG, 1, 7, w.opaque(b"foobar"))
        self.assertEqual(w.Reader(digest.results).u32(), 0xBF9CF968)

    def test_whoami_reports_the_credential(self):
        none = w.Reader(call("udp", HOST, UDP_PORT, PROG, 1, 8).results)
        self.assertEqual(none.u32(), w.AUTH_NONE)
        cred = (w.AUTH_SYS, w.auth_sys_body(12345, "client-host", 1000, 100, [100, 4, 27]))
        r = w.Reader(call("tcp", HOST, TCP_PORT, PROG, 1, 8, cred=cred).results)
        self.assertEqual(r.u32(), w.AUTH_SYS)
        self.assertEqual((r.u32(), r.string(), r.u32(), r.u32()), (12345, "client-host", 1000, 100))
        self.assertEqual([r.u32() for _ in range(r.u32())], [100, 4, 27])

    def test_short_credential_is_accepted_n_times_then_rejected(self):
        full = (w.AUTH_SYS, w.auth_sys_body(1, "h", 0, 0, []))
        reply = call("udp", HOST, UDP_PORT, PROG, 1, 9, w.u32(1), cred=full)
        self.assertTrue(reply.ok)
        self.assertEqual(reply.verf[0], w.AUTH_SHORT)
        inner = w.Reader(reply.verf[1])
        self.assertEqual(inner.u32(), w.AUTH_SHORT)
        token = inner.opaque()
        self.assertEqual(len(token), 8)
        short = (w.AUTH_SHORT, token)
        accepted = w.Reader(call("udp", HOST, UDP_PORT, PROG, 1, 8, cred=short).results)
        self.assertEqual((accepted.u32(), accepted.opaque()), (w.AUTH_SHORT, token))
        for _ in range(2):
            rejected = call("udp", HOST, UDP_PORT, PROG, 1, 8, cred=short)
            self.assertEqual((rejected.accepted, rejected.stat, rejected.auth_stat), (False, w.AUTH_ERROR, 2))
        plain = call("udp", HOST, UDP_PORT, PROG, 1, 0, cred=full)
        self.assertEqual(plain.verf, (w.AUTH_NONE, b""), "a later full-credential call gets no short verifier")
        weak = call("udp", HOST, UDP_PORT, PROG, 1, 9, w.u32(0))
        self.assertEqual((weak.accepted, weak.auth_stat), (False, 5))

    def test_fail_kinds(self):
        cases = [((1, 0, 0), (True, w.SYSTEM_ERR)), ((2, 0, 0), (True, w.GARBAGE_ARGS)),
                 ((3, 1, 0), (False, w.AUTH_ERROR, 1)), ((3, 5, 0), (False, w.AUTH_ERROR, 5)),
                 ((4, 0, 0), (True, w.PROC_UNAVAIL)), ((5, 0, 0), (True, w.PROG_UNAVAIL)),
                 ((6, 7, 9), (True, w.PROG_MISMATCH, 7, 9)), ((7, 0, 0), (False, w.RPC_MISMATCH, 2, 2))]
        for (kind, a, b), expected in cases:
            for transport, port in (("udp", UDP_PORT), ("tcp", TCP_PORT)):
                with self.subTest(kind=kind, a=a, transport=transport):
                    r = call(transport, HOST, port, PROG, 1, 10, w.u32(kind) + w.u32(a) + w.u32(b))
                    got = (r.accepted, r.stat)
                    if r.low is not None:
                        got += (r.low, r.high)
                    elif not r.accepted:
                        got += (r.auth_stat,)
                    self.assertEqual(got, expected)

    def test_delay_and_noreply_with_tally(self):
        start = time.monotonic()
        reply = call("tcp", HOST, TCP_PORT, PROG, 1, 3, w.u32(400))
        self.assertEqual(w.Reader(reply.results).u32(), 400)
        self.assertGreaterEqual(time.monotonic() - start, 0.39)
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            for _ in range(3):
                with self.assertRaises(socket.timeout):
                    w.udp_call(HOST, UDP_PORT, PROG, 1, 4, w.string("x"), timeout=0.3, sock=s)
            tally = w.udp_call(HOST, UDP_PORT, PROG, 1, 12, w.u32(4), sock=s)
            self.assertEqual(w.Reader(tally.results).u32(), 3)
        fresh = w.udp_call(HOST, UDP_PORT, PROG, 1, 12, w.u32(4))
        self.assertEqual(w.Reader(fresh.results).u32(), 0, "counts are per peer port")


class Misbehaving(unittest.TestCase):
    def datagrams(self, name, count, wait=1.0):
        """Sends an ECHO to the scenario and collects up to count datagrams: (data, sender)."""
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.settimeout(wait)
        xid = w.new_xid()
        s.sendto(w.call_message(xid, PROG, 1, 1, w.string("odd")), (HOST, misbehave_port(name)))
        got = []
        try:
            while len(got) < count:
                got.append(s.recvfrom(65536))
        except socket.timeout:
            pass
        s.close()
        return xid, got

    def right(self, data, xid):
        reply = w.Reply(data)
        return reply.xid == xid and reply.ok and w.Reader(reply.results).string() == "odd"

    def test_udp_scenarios(self):
        xid, got = self.datagrams("UDP_FOREIGN_XID", 2)
        self.assertEqual(len(got), 2)
        self.assertNotEqual(w.Reply(got[0][0]).xid, xid)
        self.assertTrue(self.right(got[1][0], xid))

        xid, got = self.datagrams("UDP_SHORT", 2)
        self.assertEqual(len(got[0][0]), 3)
        self.assertTrue(self.right(got[1][0], xid))

        self.assertEqual(self.datagrams("UDP_SILENT", 1, wait=0.5)[1], [])

        xid, got = self.datagrams("UDP_OTHER_PORT", 1)
        self.assertTrue(self.right(got[0][0], xid))
        self.assertEqual(got[0][1][0], HOST)
        self.assertNotEqual(got[0][1][1], misbehave_port("UDP_OTHER_PORT"))

        if not PAIR:
            xid, got = self.datagrams("UDP_OTHER_ADDR", 1)
            self.assertTrue(self.right(got[0][0], xid))
            self.assertEqual(got[0][1], ("127.0.0.2", misbehave_port("UDP_OTHER_ADDR")))

    def stream(self, name, wait=1.0):
        """Sends an ECHO over TCP; returns (xid, the chunks received until EOF or silence, closed)."""
        s = socket.create_connection((HOST, misbehave_port(name)), timeout=wait)
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        xid = w.new_xid()
        s.sendall(w.record(w.call_message(xid, PROG, 1, 1, w.string("odd"))))
        chunks, closed = [], False
        try:
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    closed = True
                    break
                chunks.append(chunk)
        except socket.timeout:
            pass
        s.close()
        return xid, chunks, closed

    def records(self, data):
        out = []
        while data:
            (word,) = struct.unpack(">I", data[:4])
            out.append((word, data[4:4 + (word & 0x7FFFFFFF)]))
            data = data[4 + (word & 0x7FFFFFFF):]
        return out

    def test_tcp_scenarios(self):
        self.assertEqual(self.stream("TCP_SILENT", wait=0.5)[1:], ([], False))
        self.assertEqual(self.stream("TCP_CLOSE")[1:], ([], True))

        xid, chunks, _ = self.stream("TCP_FOREIGN_XID")
        first, second = self.records(b"".join(chunks))
        self.assertNotEqual(w.Reply(first[1]).xid, xid)
        self.assertTrue(self.right(second[1], xid))

        xid, chunks, _ = self.stream("TCP_ZERO_HEADER")
        data = b"".join(chunks)
        self.assertEqual(data[:4], b"\0\0\0\0")
        self.assertTrue(self.right(self.records(data[4:])[0][1], xid))

        xid, chunks, _ = self.stream("TCP_BYTEWISE")
        fragments = self.records(b"".join(chunks))
        self.assertGreater(len(fragments), 5)
        self.assertTrue(all(len(body) <= 3 for _, body in fragments))
        self.assertEqual([word >> 31 for word, _ in fragments], [0] * (len(fragments) - 1) + [1])
        self.assertTrue(self.right(b"".join(body for _, body in fragments), xid))
        self.assertGreater(len(chunks), 1, "written in pieces")

        xid, chunks, closed = self.stream("TCP_HUGE_HEADER")
        data = b"".join(chunks)
        self.assertEqual(data[:4], b"\xff\xff\xff\xff")
        self.assertTrue(self.right(data[4:], xid))
        self.assertFalse(closed)

        xid, chunks, closed = self.stream("TCP_CUT_REPLY")
        data = b"".join(chunks)
        self.assertTrue(closed)
        (word,) = struct.unpack(">I", data[:4])
        self.assertLess(len(data) - 4, word & 0x7FFFFFFF)

    @unittest.skipIf(PAIR, "the PROG_UNAVAIL portmapper runs in the single form only")
    def test_prog_unavail_portmapper_passes_rpcbind_through(self):
        pmap = ENV["NORV_TEST_MISBEHAVE_PMAP_HOST"]
        self.assertEqual(w.udp_call(pmap, 111, RPCB, 2, 3, mapping(PROG, 1, 17)).stat, w.PROG_UNAVAIL)
        for transport in ("udp", "tcp"):
            with self.subTest(transport=transport):
                r = call(transport, pmap, 111, RPCB, 4, 3, rpcb_args(PROG, 1, "udp"))
                self.assertEqual(w.Reader(r.results).string(), "127.0.0.1.%d.%d" % (UDP_PORT >> 8, UDP_PORT & 255))



class Hostile(unittest.TestCase):
    """The hostile peers of hostile.py: what they send first, and the recorders' counts."""

    def first_bytes(self, name, count, wait=3.0):
        s = socket.create_connection((HOST, misbehave_port(name)), timeout=wait)
        xid = w.new_xid()
        s.sendall(w.record(w.call_message(xid, PROG, 1, 1, w.u32(5))))
        data = b""
        start = time.monotonic()
        while len(data) < count:
            chunk = s.recv(count - len(data))
            if not chunk:
                break
            data += chunk
        s.close()
        return xid, data, time.monotonic() - start

    def test_holding_modes(self):
        xid, data, took = self.first_bytes("TCP_TRICKLE", 8)
        self.assertEqual(data[4:8], w.u32(xid))
        self.assertGreater(took, 1.5, "one byte every 0.3 s")

        xid, data, _ = self.first_bytes("TCP_ENDLESS_FRAGMENTS", 4000)
        self.assertEqual(len(data), 4000)
        (word,) = struct.unpack(">I", data[:4])
        self.assertFalse(word & w.LAST_FRAGMENT)
        self.assertNotEqual(w.Reply(data[4:4 + word]).xid, xid)

        _, data, _ = self.first_bytes("TCP_EMPTY_RECORDS", 4000)
        self.assertEqual(data, w.u32(w.LAST_FRAGMENT) * 1000)

        xid, data, _ = self.first_bytes("TCP_WRONG_XID_DRIP", 8)
        self.assertNotEqual(data[4:8], w.u32(xid))

    def test_undecodable_and_deep_replies(self):
        s = socket.create_connection((HOST, misbehave_port("TCP_BAD_REJECT")), timeout=5)
        xid = w.new_xid()
        s.sendall(w.record(w.call_message(xid, PROG, 1, 1)))
        self.assertEqual(w.read_record(s), w.u32(xid) + w.u32(w.REPLY) + w.u32(w.MSG_DENIED) + w.u32(7))
        s.close()
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.settimeout(5)
        s.sendto(w.call_message(xid, PROG, 1, 1), (HOST, misbehave_port("UDP_BAD_REJECT")))
        self.assertEqual(s.recvfrom(100)[0], w.u32(xid) + w.u32(w.REPLY) + w.u32(w.MSG_DENIED) + w.u32(7))
        s.close()
        for transport in ("tcp", "udp"):
            with self.subTest(transport=transport):
                name = transport.upper()
                r = call(transport, HOST, misbehave_port(name + "_BIG_VERIFIER"), PROG, 1, 1, w.u32(5))
                self.assertEqual(len(r.verf[1]), 404)
        r = call("tcp", HOST, misbehave_port("TCP_DEEP_LIST"), PROG, 1, 1, timeout=30)
        self.assertEqual(len(r.results), 8 * 1000000 + 4)
        self.assertEqual(r.results[-12:], w.u32(1) + w.u32(7) + w.u32(0))

    def test_recorders_count_calls_and_broken_connections(self):
        for transport in ("tcp", "udp"):
            with self.subTest(transport=transport):
                port = misbehave_port(transport.upper() + "_RECORDER")
                s = socket.socket(socket.AF_INET, socket.SOCK_STREAM if transport == "tcp" else socket.SOCK_DGRAM)
                s.connect((HOST, port))
                message = w.call_message(w.new_xid(), PROG, 1, 777, w.u32(1))
                s.send(w.record(message) if transport == "tcp" else message)
                s.close()
                count = 0
                for _ in range(50):
                    count = w.Reader(call(transport, HOST, port, PROG, 1, 900, w.u32(777)).results).u32()
                    if count:
                        break
                    time.sleep(0.02)
                self.assertEqual(count, 1)
        port = misbehave_port("TCP_RECORDER")
        before = w.Reader(call("tcp", HOST, port, PROG, 1, 901).results).u32()
        s = socket.create_connection((HOST, port))
        s.sendall(w.u32(100) + b"\0" * 10)
        s.close()
        after = before
        for _ in range(50):
            after = w.Reader(call("tcp", HOST, port, PROG, 1, 901).results).u32()
            if after != before:
                break
            time.sleep(0.02)
        self.assertEqual(after, before + 1)

    def test_oversized_datagrams(self):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.settimeout(3)
        xid = w.new_xid()
        s.sendto(w.call_message(xid, PROG, 1, 1, w.u32(5)), (HOST, misbehave_port("UDP_OVERSIZED_STRAY")))
        got = [s.recvfrom(65536) for _ in range(3)]
        port = misbehave_port("UDP_OVERSIZED_STRAY")
        self.assertEqual([(len(d), d[:4] == w.u32(xid), a[1] == port) for d, a in got],
                         [(20000, False, True), (20000, True, False), (len(got[2][0]), True, True)])
        self.assertLess(len(got[2][0]), 100)
        s.sendto(w.call_message(xid, PROG, 1, 1, w.u32(5)), (HOST, misbehave_port("UDP_OVERSIZED_REPLY")))
        data = s.recvfrom(65536)[0]
        self.assertEqual(len(data), 20000)
        self.assertEqual(w.Reader(w.Reply(data).results).u32(), 5)
        s.close()

    @unittest.skipUnless(PAIR, "the broadcast responder runs in the two-namespace form only")
    def test_broadcast_responder(self):
        bcast = ENV["NORV_TEST_BCAST_ADDR"]

        def answers(prog, text, wait):
            """Every datagram that a broadcast CALLIT (version 3) brings within wait seconds."""
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
                s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
                xid = w.new_xid()
                s.sendto(w.call_message(xid, RPCB, 3, 5, w.u32(prog) + w.u32(1) + w.u32(1) + w.opaque(w.string(text))),
                         (bcast, 111))
                got = []
                end = time.monotonic() + wait
                while time.monotonic() < end:
                    s.settimeout(max(end - time.monotonic(), 0.01))
                    try:
                        data, sender = s.recvfrom(65536)
                    except socket.timeout:
                        break
                    got.append((time.monotonic(), data, sender))
                return xid, got

        xid, got = answers(0x20006E82, "flood", 0.5)
        self.assertGreater(len(got), 20)
        self.assertTrue(all(w.Reply(d).xid == xid and w.Reply(d).ok for _, d, _ in got))
        xid, got = answers(0x20006E81, "drip", 3.5)
        self.assertEqual(len(got), 2)
        self.assertGreater(got[1][0] - got[0][0], 2.5)
        xid, got = answers(PROG, "strays first", 2.0)
        senders = [sender[1] for _, _, sender in got]
        self.assertIn(111, senders, "the real binding service answers too")
        self.assertGreaterEqual(senders.index(111), 6, "the strays come ahead of the real answer")

    @unittest.skipIf(PAIR, "the hostile binding service runs in the single form only")
    def test_binding_service_answers_out_of_range(self):
        binder = ENV["NORV_TEST_HOSTILE_BINDER_HOST"]
        r = w.udp_call(binder, 111, RPCB, 2, 3, mapping(PROG, 1, 17))
        self.assertEqual(w.Reader(r.results).u32(), 74536)
        self.assertEqual(w.udp_call(binder, 111, RPCB, 2, 3, mapping(0x20006E77, 1, 17)).stat, w.PROG_UNAVAIL)
        r = w.udp_call(binder, 111, RPCB, 4, 3, rpcb_args(PROG, 1, "udp"))
        self.assertEqual(w.Reader(r.results).string(), "127.0.0.1.390.159")

if __name__ == "__main__":
    if not PROG:
        print("selftest: not inside the harness (NORV_TEST_PROG unset)")
        sys.exit(77)
    unittest.main(verbosity=2)
