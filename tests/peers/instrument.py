"""A simulated VXI-11 instrument for the controller's tests.

The core channel (program 0x0607AF version 1) listens on VXI11_CORE and is
registered with the binding service (portmapper version 2, "tcp"), as an
instrument's is; the abort channel (0x0607B0) listens on VXI11_ABORT, the
port that create_link answers. The interrupt channel (0x0607B1) is the
controller's: on a service request the instrument connects to the address
that create_intr_chan gave and sends device_intr_srq as a one-way call,
reading no reply. misbehave.py starts it; the harness exports the ports as
NORV_TEST_MISBEHAVE_VXI11_CORE and NORV_TEST_MISBEHAVE_VXI11_ABORT.

Devices "inst0" and "inst1"; any other name is not accessible (error 3).
A message (device_write data up to the END flag) is one command:

    *IDN?          answers IDN
    ECHO text?     answers the text
    LONG n?        answers n bytes "0123456789..." and a newline
    HANG?          the next read waits until aborted (error 23) or its
                   io_timeout (error 15)
    HUNG?          answers how many links of the device wait in such a read
    SRQS?          answers how many links of the device enabled service requests
    SRQ            raises a service request on every link of the device
                   that enabled them
    STB n          sets the status byte that device_readstb answers
    FAIL n         this write answers device error n
    CLOSE          the write is answered, then the connection is closed

A read with nothing to answer waits for its io_timeout (error 15). Answers
go out in pieces of at most READ_PIECE bytes with END on the last, and
writes may carry at most MAX_RECV bytes. Locks are per device: an operation
of another link waits up to its lock_timeout when it sets the waitlock flag
(error 11 after that, or at once without the flag).
"""

import os
import socket
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rpcwire as w  # noqa: E402

CORE, ABORT, INTR = 0x0607AF, 0x0607B0, 0x0607B1
SCENARIOS = {
    "VXI11_CORE": (7341, "tcp"),
    "VXI11_ABORT": (7342, "tcp"),
}
CORE_PORT = SCENARIOS["VXI11_CORE"][0]
ABORT_PORT = SCENARIOS["VXI11_ABORT"][0]
DEVICES = ("inst0", "inst1")
IDN = b"NORV,SIMULATED-INSTRUMENT,0,1.0\n"
MAX_RECV = 256
READ_PIECE = 100

WAITLOCK, END_FLAG, TERMCHRSET = 1, 8, 128
REQCNT, CHR, END = 1, 2, 4
(NO_ERROR, DEVICE_NOT_ACCESSIBLE, INVALID_LINK, PARAMETER_ERROR, CHANNEL_NOT_ESTABLISHED,
 NOT_SUPPORTED, DEVICE_LOCKED, NO_LOCK_HELD, IO_TIMEOUT, ABORTED, CHANNEL_ESTABLISHED) = (
    0, 3, 4, 5, 6, 8, 11, 12, 15, 23, 29)

state = threading.Condition()  # guards everything below and every Link
links = {}  # lid -> Link
lock_owner = {name: None for name in DEVICES}  # device -> lid holding its lock
next_lid = [1]


class Link:
    def __init__(self, lid, device, connection):
        self.lid = lid
        self.device = device
        self.connection = connection
        self.message = b""   # the command being written
        self.output = b""    # the answer not yet read
        self.hang = False    # the next read waits for an abort
        self.waiting = False  # a read waits for an abort now
        self.aborted = False
        self.srq_handle = None
        self.stb = 0


class Connection:
    def __init__(self, sock):
        self.sock = sock
        self.send_lock = threading.Lock()
        self.interrupt = None  # (host, port) from create_intr_chan
        self.interrupt_sock = None


def wait_until(predicate, timeout_ms):
    """Waits on state (held) until predicate() or the time passes; its last value."""
    deadline = time.monotonic() + timeout_ms / 1000.0
    while not predicate():
        left = deadline - time.monotonic()
        if left <= 0:
            return predicate()
        state.wait(left)
    return True


def take_device(link, flags, lock_timeout):
    """NO_ERROR when no other link holds the device's lock (after waiting, with WAITLOCK)."""
    free = lambda: lock_owner[link.device] in (None, link.lid)  # noqa: E731
    if free() or (flags & WAITLOCK and wait_until(free, lock_timeout)):
        return NO_ERROR
    return DEVICE_LOCKED


def count(predicate, device):
    return sum(1 for link in links.values() if link.device == device and predicate(link))


def service_request(device):
    """device_intr_srq to every link of the device that enabled service requests."""
    with state:
        targets = [(l.connection, l.srq_handle) for l in links.values()
                   if l.device == device and l.srq_handle is not None and l.connection.interrupt]
    for connection, handle in targets:
        try:
            if connection.interrupt_sock is None:
                connection.interrupt_sock = socket.create_connection(connection.interrupt, timeout=5)
            message = w.call_message(w.new_xid(), INTR, 1, 30, w.opaque(handle))
            connection.interrupt_sock.sendall(w.record(message))
        except OSError as e:
            print("instrument: service request to %s failed: %s" % (connection.interrupt, e), flush=True)


def run_command(link, text):
    """Handles one whole message; returns (device error, action after the reply)."""
    command = text.strip()
    word, _, rest = command.partition(" ")
    if word == "*IDN?":
        link.output += IDN
    elif word == "ECHO" and command.endswith("?"):
        link.output += rest[:-1].encode() + b"\n"
    elif word == "LONG" and command.endswith("?"):
        n = int(rest[:-1])
        link.output += (b"0123456789" * (n // 10 + 1))[:n] + b"\n"
    elif word == "HANG?":
        link.hang = True
    elif word == "HUNG?":
        link.output += b"%d\n" % count(lambda l: l.waiting, link.device)
    elif word == "SRQS?":
        link.output += b"%d\n" % count(lambda l: l.srq_handle is not None, link.device)
    elif word == "SRQ":
        return NO_ERROR, "srq"
    elif word == "STB":
        link.stb = int(rest) & 0xFF
    elif word == "FAIL":
        return int(rest), None
    elif word == "CLOSE":
        return NO_ERROR, "close"
    return NO_ERROR, None


def device_read(link, request_size, io_timeout, lock_timeout, flags, term_char):
    """(error, reason, data) of one device_read; state held."""
    error = take_device(link, flags, lock_timeout)
    if error:
        return error, 0, b""
    if link.hang:
        link.waiting = True
        state.notify_all()
        got = wait_until(lambda: link.aborted, io_timeout)
        link.waiting = link.hang = link.aborted = False
        state.notify_all()
        return (ABORTED if got else IO_TIMEOUT), 0, b""
    if not wait_until(lambda: link.output, io_timeout):
        return IO_TIMEOUT, 0, b""
    piece = link.output[:min(request_size, READ_PIECE)]
    reason = 0
    if flags & TERMCHRSET and bytes([term_char & 0xFF]) in piece:
        piece = piece[:piece.index(bytes([term_char & 0xFF])) + 1]
        reason |= CHR
    link.output = link.output[len(piece):]
    if not link.output:
        reason |= END
    if len(piece) == request_size:
        reason |= REQCNT
    return NO_ERROR, reason, piece


def serve_core_call(connection, call):
    """The results of one core call, and an action to take after replying."""
    r = w.Reader(call.args)
    proc = call.proc
    if proc == 10:  # create_link
        r.i32()
        lock_device, lock_timeout, device = r.u32(), r.u32(), r.string()
        if device not in DEVICES:
            return w.u32(DEVICE_NOT_ACCESSIBLE) + w.u32(0) + w.u32(ABORT_PORT) + w.u32(MAX_RECV), None
        with state:
            lid = next_lid[0]
            next_lid[0] += 1
            link = Link(lid, device, connection)
            if lock_device:
                if not wait_until(lambda: lock_owner[device] is None, lock_timeout):
                    return w.u32(DEVICE_LOCKED) + w.u32(0) + w.u32(ABORT_PORT) + w.u32(MAX_RECV), None
                lock_owner[device] = lid
            links[lid] = link
        return w.u32(NO_ERROR) + w.u32(lid) + w.u32(ABORT_PORT) + w.u32(MAX_RECV), None
    if proc == 26:  # destroy_intr_chan
        if connection.interrupt is None:
            return w.u32(CHANNEL_NOT_ESTABLISHED), None
        connection.interrupt = None
        if connection.interrupt_sock is not None:
            connection.interrupt_sock.close()
            connection.interrupt_sock = None
        return w.u32(NO_ERROR), None
    if proc == 25:  # create_intr_chan
        address, port, prog, vers, family = r.u32(), r.u32(), r.u32(), r.u32(), r.u32()
        if connection.interrupt is not None:
            return w.u32(CHANNEL_ESTABLISHED), None
        if family != 0 or prog != INTR or vers != 1 or not 0 < port < 65536:
            return w.u32(PARAMETER_ERROR), None
        connection.interrupt = (socket.inet_ntoa(struct.pack(">I", address)), port)
        return w.u32(NO_ERROR), None
    lid = r.i32()
    with state:
        link = links.get(lid)
        if link is None or link.connection is not connection:
            if proc == 12:
                return w.u32(INVALID_LINK) + w.u32(0) + w.opaque(b""), None
            if proc == 11:
                return w.u32(INVALID_LINK) + w.u32(0), None
            if proc == 13:
                return w.u32(INVALID_LINK) + w.u32(0), None
            if proc == 22:
                return w.u32(INVALID_LINK) + w.opaque(b""), None
            return w.u32(INVALID_LINK), None
        if proc == 11:  # device_write
            io_timeout, lock_timeout, flags, data = r.u32(), r.u32(), r.u32(), r.opaque()
            if len(data) > MAX_RECV:
                return w.u32(PARAMETER_ERROR) + w.u32(0), None
            error = take_device(link, flags, lock_timeout)
            if error:
                return w.u32(error) + w.u32(0), None
            link.message += data
            action = None
            if flags & END_FLAG:
                message, link.message = link.message, b""
                error, action = run_command(link, message.decode(errors="replace"))
                state.notify_all()
            return w.u32(error) + w.u32(len(data)), (action, link.device)
        if proc == 12:  # device_read
            request_size, io_timeout, lock_timeout, flags, term_char = (
                r.u32(), r.u32(), r.u32(), r.u32(), r.i32())
            error, reason, data = device_read(link, request_size, io_timeout, lock_timeout, flags, term_char)
            return w.u32(error) + w.u32(reason) + w.opaque(data), None
        if proc in (13, 14, 15, 16, 17):  # readstb, trigger, clear, remote, local
            flags, lock_timeout = r.u32(), r.u32()
            error = take_device(link, flags, lock_timeout)
            if proc == 15 and not error:
                link.output = link.message = b""
            if proc == 13:
                return w.u32(error) + w.u32(link.stb if not error else 0), None
            return w.u32(error), None
        if proc == 18:  # device_lock
            flags, lock_timeout = r.u32(), r.u32()
            error = take_device(link, flags, lock_timeout)
            if not error:
                lock_owner[link.device] = lid
            return w.u32(error), None
        if proc == 19:  # device_unlock
            if lock_owner[link.device] != lid:
                return w.u32(NO_LOCK_HELD), None
            lock_owner[link.device] = None
            state.notify_all()
            return w.u32(NO_ERROR), None
        if proc == 20:  # device_enable_srq
            enable, handle = r.u32(), r.opaque()
            link.srq_handle = handle if enable else None
            return w.u32(NO_ERROR), None
        if proc == 22:  # device_docmd
            return w.u32(NOT_SUPPORTED) + w.opaque(b""), None
        if proc == 23:  # destroy_link
            drop_link(link)
            return w.u32(NO_ERROR), None
    return None, None


def drop_link(link):
    """state held."""
    links.pop(link.lid, None)
    if lock_owner[link.device] == link.lid:
        lock_owner[link.device] = None
    state.notify_all()


def serve_core_connection(sock):
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    connection = Connection(sock)

    def answer(call):
        try:
            if call.prog != CORE:
                reply = w.accepted_reply(call.xid, stat=w.PROG_UNAVAIL)
                action = None
            elif call.vers != 1:
                reply = w.accepted_reply(call.xid, w.u32(1) + w.u32(1), stat=w.PROG_MISMATCH)
                action = None
            else:
                results, action = serve_core_call(connection, call)
                if results is None:
                    reply = w.accepted_reply(call.xid, stat=w.PROC_UNAVAIL)
                else:
                    reply = w.accepted_reply(call.xid, results)
        except ValueError:
            reply, action = w.accepted_reply(call.xid, stat=w.GARBAGE_ARGS), None
        try:
            with connection.send_lock:
                sock.sendall(w.record(reply))
        except OSError:
            return
        if action is not None and action[0] == "close":
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        elif action is not None and action[0] == "srq":
            service_request(action[1])

    try:
        for call in w.stream_calls(sock):
            # One thread per call: a pending read must not hold up the rest.
            threading.Thread(target=answer, args=(call,), daemon=True).start()
    except OSError:
        return
    finally:
        with state:
            for link in [l for l in links.values() if l.connection is connection]:
                drop_link(link)
        sock.close()
        if connection.interrupt_sock is not None:
            connection.interrupt_sock.close()


def serve_abort_connection(sock):
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    try:
        while True:
            message = w.read_record(sock)
            if message is None:
                return
            call = w.Call(message)
            if call.prog != ABORT or call.proc not in (0, 1):
                sock.sendall(w.record(w.accepted_reply(call.xid, stat=w.PROC_UNAVAIL)))
                continue
            if call.proc == 0:
                sock.sendall(w.record(w.accepted_reply(call.xid)))
                continue
            lid = w.Reader(call.args).i32()
            with state:
                link = links.get(lid)
                if link is None:
                    error = INVALID_LINK
                else:
                    # An abort ends a read that waits, or the next one that
                    # would wait; nothing else waits for an abort.
                    if link.hang:
                        link.aborted = True
                        state.notify_all()
                    error = NO_ERROR
            sock.sendall(w.record(w.accepted_reply(call.xid, w.u32(error))))
    except (OSError, ValueError):
        return
    finally:
        sock.close()


def register(port, tries=50):
    """portmapper version 2 SET of the core channel for TCP; the binding service is up already."""
    args = w.u32(CORE) + w.u32(1) + w.u32(6) + w.u32(port)
    for _ in range(tries):
        try:
            reply = w.udp_call("127.0.0.1", 111, 100000, 2, 1, args, timeout=1.0)
            if reply.ok:
                return
        except OSError:
            pass
        time.sleep(0.1)
    raise RuntimeError("instrument: cannot register the core channel")


def loops():
    """The serving loops of the instrument; the core channel is registered first."""
    core = w.dual_stack(socket.SOCK_STREAM, CORE_PORT)
    core.listen(64)
    abort = w.dual_stack(socket.SOCK_STREAM, ABORT_PORT)
    abort.listen(64)
    register(CORE_PORT)
    return [w.accept_loop(core, serve_core_connection), w.accept_loop(abort, serve_abort_connection)]
