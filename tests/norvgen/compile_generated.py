#!/usr/bin/env python3
"""The generated code compiles without a warning as C99 and as C++.

    compile_generated.py NORVGEN WORKDIR INCLUDE_DIR FILE.x[:-I DIR]... -- KIND=COMPILER...

Runs norvgen on each definition file (an optional ":DIR" names its include
directory) and compiles every generated source with each compiler: KIND is
"c" (-std=c99) or "c++", each with -Wall -Wextra -pedantic -Werror. A FILE.c
among the files is a host source that uses the generated headers; it is
compiled the same way.
"""
import os
import subprocess
import sys


def main():
    args = sys.argv[1:]
    split = args.index("--")
    norvgen, work, include = args[0], args[1], args[2]
    files, compilers = args[3:split], args[split + 1:]
    os.makedirs(work, exist_ok=True)
    failures = 0
    hosts = [f for f in files if f.endswith(".c")]
    files = [f for f in files if not f.endswith(".c")]
    for entry in files:
        path, _, include_dir = entry.partition(":")
        command = [norvgen, "-o", work] + (["-I", include_dir] if include_dir else []) + [path]
        run = subprocess.run(command, capture_output=True, text=True)
        if run.returncode != 0:
            print("FAIL %s: %s" % (" ".join(command), run.stderr))
            failures += 1
    sources = sorted(os.path.join(work, f) for f in os.listdir(work) if f.endswith(".c")) + hosts
    for source in sources:
        for entry in compilers:
            kind, _, compiler = entry.partition("=")
            language = ["-x", "c", "-std=c99"] if kind == "c" else ["-x", "c++"]
            command = [compiler] + language + ["-Wall", "-Wextra", "-pedantic", "-Werror", "-I", include,
                                               "-I", work, "-c", source, "-o", os.devnull]
            run = subprocess.run(command, capture_output=True, text=True)
            if run.returncode != 0:
                print("FAIL %s:\n%s" % (" ".join(command), run.stdout + run.stderr))
                failures += 1
    print("%d sources, %d compilers, %d failures" % (len(sources), len(compilers), failures))
    return 1 if failures or not sources else 0


if __name__ == "__main__":
    sys.exit(main())
