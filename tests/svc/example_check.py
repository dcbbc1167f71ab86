#!/usr/bin/env python3
"""The example server (examples/echo_add_server.c) against its callers.

  example_check.py [--client CMD] -- SERVER-COMMAND...

Starts the example server on tcp, udp, tcp6 and udp6 with two serving
threads and checks ECHO and ADD over each with a raw client, then (with
--client, inside the network harness) registers it with the binding
service (-r) and calls it with the example client made with norvgen,
which finds it through rpcbind; after an interrupt the server unregisters
and the client no longer finds it. Prints "N passed, N failed".
"""

import argparse
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
import rpcwire as w  # noqa: E402

PROG = 0x20000101
HOSTS = {"tcp": "127.0.0.1", "udp": "127.0.0.1", "tcp6": "::1", "udp6": "::1"}
results = []


def check(name, ok, detail=""):
    results.append(bool(ok))
    print(("ok   " if ok else "FAIL ") + name + ("" if ok or not detail else ": " + str(detail)))
    sys.stdout.flush()


def start(command, register):
    options = ["-t", "2"] + (["-r"] if register else [])
    process = subprocess.Popen(command + options + ["tcp", "udp", "tcp6", "udp6"],
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True)
    ports = {}
    while len(ports) < 4:
        line = process.stdout.readline()
        if not line:
            raise RuntimeError("the example server ended early")
        netid, port = line.split()
        ports[netid] = int(port)
    return process, ports


def raw_calls(ports):
    for netid, port in ports.items():
        f = w.tcp_call if netid.startswith("tcp") else w.udp_call
        echo = f(HOSTS[netid], port, PROG, 1, 1, w.string("hello, server"))
        check(netid + " ECHO", echo.ok and w.Reader(echo.results).string() == "hello, server")
        add = f(HOSTS[netid], port, PROG, 1, 2, w.u32(0x7FFFFFFF) + w.u32(1))
        check(netid + " ADD wraps", add.ok and w.Reader(add.results).i32() == -0x80000000)
        null = f(HOSTS[netid], port, PROG, 1, 0)
        check(netid + " NULL (not in the definition)", null.ok and null.results == b"")
        other = f(HOSTS[netid], port, PROG, 1, 9)
        check(netid + " unknown procedure", other.accepted and other.stat == w.PROC_UNAVAIL)


def client_calls(client, expect_found):
    for host, nettype in (("127.0.0.1", "tcp"), ("127.0.0.1", "udp"), ("::1", "tcp"), ("::1", "udp")):
        run = subprocess.run(client + [host, "via rpcbind", "40", "2", nettype],
                             capture_output=True, text=True, timeout=120)
        out = run.stdout.replace("\r", "")
        name = "example client %s %s" % (host, nettype)
        if expect_found:
            check(name, run.returncode == 0 and "via rpcbind" in out and "42" in out, (run.returncode, out, run.stderr))
        else:
            check(name + " after the server ended", run.returncode != 0, (run.returncode, out))


def stop(process):
    process.send_signal(signal.SIGINT)
    try:
        return process.wait(timeout=60)
    except subprocess.TimeoutExpired:
        process.kill()
        return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--client", default="")
    parser.add_argument("command", nargs="+")
    args = parser.parse_args()
    client = args.client.split() if args.client else None
    process, ports = start(args.command, register=client is not None)
    try:
        raw_calls(ports)
        if client:
            client_calls(client, True)
    finally:
        if client:
            status = stop(process)
            check("server ended on an interrupt", status == 0, status)
        else:
            process.kill()
            process.wait()
    if client:
        client_calls(client, False)
    print("%d passed, %d failed" % (results.count(True), results.count(False)))
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main())
