#!/usr/bin/env python3
"""Waits until the peers give real answers, or fails after a deadline.

The harness runs it before the test command: the binding service must map
the test program over TCP and UDP, the program must answer NULL over both
protocols and both versions, the control channel must answer, and (unless
--no-misbehave) the misbehaving peers must be reachable.

    probe.py --host H --prog N --tcp-port P --udp-port P --control H:P
             [--host6 H] [--no-misbehave] [--deadline SECONDS]
"""

import argparse
import os
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import misbehave  # noqa: E402
import rpcwire as w  # noqa: E402


def getport(host, prog, vers, prot):
    reply = w.udp_call(host, 111, 100000, 2, 3, w.u32(prog) + w.u32(vers) + w.u32(prot) + w.u32(0), timeout=0.5)
    return w.Reader(reply.results).u32() if reply.ok else 0


def check(options):
    """None when everything answers as it should, else what does not."""
    hosts = [options.host] + ([options.host6] if options.host6 else [])
    for host in hosts:
        for prot, port in ((6, options.tcp_port), (17, options.udp_port)):
            found = getport(host, options.prog, 1, prot)
            if found != port:
                return "GETPORT at %s prot %d gave %d, not %d" % (host, prot, found, port)
        for vers in (1, 2):
            if not w.udp_call(host, options.udp_port, options.prog, vers, 0, timeout=0.5).ok:
                return "NULL over UDP at %s failed" % host
            if not w.tcp_call(host, options.tcp_port, options.prog, vers, 0, timeout=0.5).ok:
                return "NULL over TCP at %s failed" % host
    if not w.control(options.control, "ping", timeout=0.5, tries=1).startswith("ok"):
        return "control channel did not answer ok"
    if not options.no_misbehave:
        for name, (port, protocol) in misbehave.SCENARIOS.items():
            if protocol == "udp":
                reply = w.udp_call(options.host, port, options.prog, 1, misbehave.TALLY, w.u32(0), timeout=0.5)
                if not reply.ok:
                    return "%s did not answer TALLY" % name
            else:
                socket.create_connection((options.host, port), timeout=0.5).close()
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--host6")
    parser.add_argument("--prog", type=lambda s: int(s, 0), required=True)
    parser.add_argument("--tcp-port", type=int, required=True)
    parser.add_argument("--udp-port", type=int, required=True)
    parser.add_argument("--control", required=True)
    parser.add_argument("--no-misbehave", action="store_true")
    parser.add_argument("--deadline", type=float, default=60)
    options = parser.parse_args()
    end = time.monotonic() + options.deadline
    problem = "nothing tried"
    while time.monotonic() < end:
        try:
            problem = check(options)
        except (OSError, ValueError) as e:
            problem = "%s: %s" % (type(e).__name__, e)
        if problem is None:
            return 0
        time.sleep(0.1)
    print("probe: peers not ready after %gs: %s" % (options.deadline, problem), file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
