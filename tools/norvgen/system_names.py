#!/usr/bin/env python3
"""The names that a C program sees beside norv.h: a checked list for norvgen.

    system_names.py derive LIST INCLUDE_DIR [linux=CC] [windows=CC]
    system_names.py check LIST INCLUDE_DIR [linux=CC] [windows=CC]

For each platform whose compiler is given, preprocesses a file that includes
norv.h, norv_kit.h and the headers a C program commonly includes beside them,
and collects every macro (-dM) and every declared name (typedefs, tags,
enumerators, functions and objects, read from the preprocessed text by
universal-ctags) that an XDR identifier could spell. "derive" writes the
sorted union to LIST; "check" fails, naming them, when a name found is
missing from LIST (so a new header or toolchain that defines more names is
noticed). norvgen refuses every name of LIST as a type or constant name.
"""
import os
import re
import subprocess
import sys
import tempfile

COMMON = ["stdio.h", "stdlib.h", "string.h", "time.h", "sys/types.h", "sys/stat.h",
          "sys/param.h", "unistd.h"]
HEADERS = {
    "linux": COMMON,
    # winsock2.h must come before windows.h, which would bring winsock.h.
    "windows": ["winsock2.h", "windows.h"] + COMMON,
}
IDENTIFIER = re.compile(r"^[A-Za-z][A-Za-z0-9_]*$")


def names_of(platform, compiler, include_dir):
    lines = ["#include <%s>" % h for h in HEADERS[platform]]
    lines += ['#include "norv.h"', '#include "norv_kit.h"']
    with tempfile.TemporaryDirectory() as work:
        source = os.path.join(work, "names.c")
        with open(source, "w") as f:
            f.write("\n".join(lines) + "\n")
        base = [compiler, "-std=c99", "-I", include_dir, "-E", source]
        macros = subprocess.run(base + ["-dM"], check=True, capture_output=True, text=True).stdout
        found = set()
        for line in macros.splitlines():
            parts = line.split()
            if len(parts) >= 2 and parts[0] == "#define":
                found.add(parts[1].split("(")[0])
        preprocessed = os.path.join(work, "names.i")
        with open(preprocessed, "w") as f:
            f.write(subprocess.run(base + ["-P"], check=True, capture_output=True, text=True).stdout)
        tags = subprocess.run(["ctags", "-x", "--language-force=C", "--kinds-C=+pxtsugefv-lm", "-o", "-",
                               preprocessed], check=True, capture_output=True, text=True).stdout
        for line in tags.splitlines():
            if line.split():
                found.add(line.split()[0])
    return {n for n in found if IDENTIFIER.match(n)}


def main():
    if len(sys.argv) < 4 or sys.argv[1] not in ("derive", "check"):
        print(__doc__, file=sys.stderr)
        return 2
    mode, listing, include_dir = sys.argv[1:4]
    found = set()
    for entry in sys.argv[4:]:
        platform, _, compiler = entry.partition("=")
        found |= names_of(platform, compiler, include_dir)
    if mode == "derive":
        with open(listing, "w") as f:
            f.write("".join(n + "\n" for n in sorted(found)))
        print("%d names" % len(found))
        return 0
    with open(listing) as f:
        listed = set(f.read().split())
    missing = sorted(found - listed)
    if missing:
        print("%d names are missing from %s (run it with derive): %s" %
              (len(missing), listing, " ".join(missing[:200])))
        return 1
    print("all %d names found are listed" % len(found))
    return 0


if __name__ == "__main__":
    sys.exit(main())
