#!/usr/bin/env python3
"""Bad definition files and the message norvgen gives for each.

    bad_inputs.py WORKDIR NORVGEN [RUNNER...]

For every case norvgen must exit with status 1, print exactly one line
"case.x:LINE:COLUMN: message" on standard error and leave the outputs as they
were (a stale case.h from an earlier run stays byte for byte, no _xdr.c or
_clnt.c appears, no temporary file is left behind).
"""
import concurrent.futures
import os
import shutil
import subprocess
import sys

# (input, "line:column: message")
CASES = [
    # Lexical
    ("struct a { int x; }; @", "1:22: unexpected character '@'"),
    ("/* never closed\nstruct a { int x; };", "1:1: unterminated comment"),
    ("const A = 0x;", "1:11: malformed number '0x'"),
    ("const A = 09;", "1:11: malformed number '09'"),
    ("const A = 12ab;", "1:11: malformed number '12ab'"),
    ("const A = 99999999999999999999999;", "1:11: number '99999999999999999999999' is too large"),
    # Grammar
    ("struct a { int x }", "1:18: expected ';' but found '}'"),
    ("struct a { int x; }", "1:20: expected ';' but found end of file"),
    ("struct int { int x; };", "1:8: 'int' is a keyword and cannot be a name"),
    ("struct a { opaque x; };", "1:19: opaque 'x' needs a length: [n], <n> or <>"),
    ("struct a { string s[4]; };", "1:12: a string takes a maximum length <n>, not [n]"),
    ("typedef void nothing;", "1:9: a typedef of void declares nothing"),
    ("union u switch (int d) { default: int x; };", "1:26: expected 'case' but found 'default'"),
    ("program P { version V { struct { int a; } F(void) = 1; } = 1; } = 1;",
     "1:25: a procedure's result must be a named type"),
    ("int x;", "1:1: expected a definition but found 'int'"),
    # Names and types
    ("struct a { foo x; };", "1:12: unknown type 'foo'"),
    ("const A = 1; struct a { A x; };", "1:25: 'A' is a constant, not a type"),
    ("const A = 1;\nconst A = 2;", "2:7: duplicate name 'A' (first defined at case.x:1:7)"),
    ("enum e { RED = 1 }; enum f { RED = 2 };", "1:30: duplicate name 'RED' (first defined at case.x:1:10)"),
    ("struct a { int x; int x; };", "1:23: duplicate member 'x' in struct a"),
    ("union u switch (int d) { case 1: int x; case 2: int x; };", "1:53: duplicate arm 'x' in union u"),
    ("enum e { A = 1 }; struct s { struct e x; };", "1:30: 'e' is an enum, not a struct"),
    ("struct a { quadruple q; };", "1:12: quadruple (128-bit floating point) is not supported: no C type of these platforms holds it"),
    ("struct a { void; };", "1:12: void cannot be a member of a struct"),
    # Constants and sizes
    ("struct a { int x[0]; };", "1:18: size of 'x' must be a positive constant, not 0"),
    ("const N = -4; struct a { int x[N]; };", "1:32: size of 'x' must be a positive constant, not -4"),
    ("struct a { int x<-1>; };", "1:18: maximum of 'x' must be a constant from 0 to 4294967295, not -1"),
    ("struct a { int x[M]; };", "1:18: unknown constant 'M'"),
    ("struct b { int y; }; struct a { int x[b]; };", "1:39: 'b' is a type, not a constant"),
    ("const A = 4294967296;", "1:11: value 4294967296 is out of the 32-bit range"),
    ("enum e { A = 2147483648 };", "1:14: value of enumerator 'A' is out of the range of an int"),
    ("const A = B; const B = A;", "1:24: the value of 'A' refers to itself"),
    # Unions
    ("union u switch (bool b) { case 2: int x; };", "1:32: case value 2 is not a bool (TRUE, FALSE, 1 or 0)"),
    ("enum e { A = 1 }; enum f { B = 2 }; union u switch (e d) { case B: int x; };",
     "1:65: case value B is not a value of enum e"),
    ("enum e { A = 1 }; union u switch (e d) { case 1: int x; };", "1:47: case value 1 is not a value of enum e"),
    ("union u switch (unsigned int d) { case -1: int x; };",
     "1:40: case value -1 is negative, but the discriminant is unsigned"),
    ("union u switch (int d) { case 2147483648: int x; };", "1:31: case value 2147483648 is out of the range of an int"),
    ("union u switch (int d) { case 1: case 1: int x; };", "1:39: duplicate case value 1 (also at case.x:1:31)"),
    ("union u switch (hyper d) { case 1: int x; };",
     "1:17: the discriminant of union u must be an int, an unsigned int, an enum or a bool"),
    ("union u switch (int u) { case 1: int x; };",
     "1:21: the discriminant of union u cannot be named 'u': the arms are in the member u"),
    ("union u switch (int d) { case 1: int d; };", "1:38: arm 'd' has the name of the discriminant of union u"),
    # Recursion
    ("struct a { a x; };", "1:8: recursive type 'a' without optional data in the cycle: a -> a"),
    ("struct a { b x; }; struct b { a y[2]; };",
     "1:8: recursive type 'a' without optional data in the cycle: a -> b -> a"),
    ("struct a { a x<>; };", "1:8: recursive type 'a' without optional data in the cycle: a -> a"),
    ("typedef t1 t2; typedef t2 t1;", "1:12: recursive type 't2' without optional data in the cycle: t2 -> t1 -> t2"),
    # C names
    ("struct a { int register; };", "1:16: 'register' is a C keyword; rename it"),
    ("struct a { int class; };", "1:16: 'class' is a C++ keyword; rename it"),
    ("typedef int inline;", "1:13: 'inline' is a C keyword; rename it"),
    ("struct opaque_auth { int x; };", "1:8: 'opaque_auth' is already defined by norv.h; rename it"),
    ("enum e { SUCCESS = 0 };", "1:10: 'SUCCESS' is already defined by norv.h; rename it"),
    # Names of the system headers beside norv.h, on either platform: each
    # kind of definition that the header would declare under that name.
    ("struct timeval { int x; };", "1:8: 'timeval' is already defined by a system header that C programs include beside norv.h (<winsock2.h>, <windows.h>, <sys/stat.h>, <sys/param.h>, <stdio.h>, ...); rename it, for example with a prefix of the program's own"),
    ("typedef int stat;", "1:13: 'stat' is already defined by a system header that C programs include beside norv.h (<winsock2.h>, <windows.h>, <sys/stat.h>, <sys/param.h>, <stdio.h>, ...); rename it, for example with a prefix of the program's own"),
    ("const MAXPATHLEN = 1024;", "1:7: 'MAXPATHLEN' is already defined by a system header that C programs include beside norv.h (<winsock2.h>, <windows.h>, <sys/stat.h>, <sys/param.h>, <stdio.h>, ...); rename it, for example with a prefix of the program's own"),
    ("enum e { ERROR = 1 };", "1:10: 'ERROR' is already defined by a system header that C programs include beside norv.h (<winsock2.h>, <windows.h>, <sys/stat.h>, <sys/param.h>, <stdio.h>, ...); rename it, for example with a prefix of the program's own"),
    ("union FILE switch (int d) { case 0: int x; };", "1:7: 'FILE' is already defined by a system header that C programs include beside norv.h (<winsock2.h>, <windows.h>, <sys/stat.h>, <sys/param.h>, <stdio.h>, ...); rename it, for example with a prefix of the program's own"),
    ("typedef string HANDLE<>;", "1:16: 'HANDLE' is already defined by a system header that C programs include beside norv.h (<winsock2.h>, <windows.h>, <sys/stat.h>, <sys/param.h>, <stdio.h>, ...); rename it, for example with a prefix of the program's own"),
    ("program NFS_PROGRAM { version V { int time(int) = 1; } = 1; } = 100003;", "1:39: 'time' is already defined by a system header that C programs include beside norv.h (<winsock2.h>, <windows.h>, <sys/stat.h>, <sys/param.h>, <stdio.h>, ...); rename it, for example with a prefix of the program's own"),
    ("typedef opaque bytes<>;", "1:16: the filter of type bytes would be named xdr_bytes, which norv_kit.h already defines; rename it"),
    ("typedef unsigned int vector;", "1:22: the filter of type vector would be named xdr_vector, which norv.h already defines; rename it"),
    ("struct thing { int x; }; struct xdr_thing { int y; };",
     "1:8: the filter of type thing would be named xdr_thing, which is also the name of a type at case.x:1:33"),
    ("typedef int p;", "1:13: 'p' is a name the generated filters use for their variables; rename it"),
    ("const count = 3; struct a { int count; };",
     "1:33: member 'count' has the name of a constant, which the header defines as a macro; rename one of them"),
    # Programs
    ("program P { version V { int F(int, int) = 1; } = 1; } = 1;",
     "1:36: procedure 'F' takes more than one argument; put them in a struct"),
    ("program P { version V { int F(int) = 1; int G(int) = 1; } = 1; } = 1;",
     "1:54: procedure number 1 is also that of F"),
    ("program P { version V { int F(int) = 1; } = 1; version W { int G(int) = 1; } = 1; } = 1;",
     "1:80: version number 1 is also that of V"),
    ("program P { version V { int F(int) = 1; int F(int) = 2; } = 1; } = 1;",
     "1:45: duplicate procedure 'F' in version V"),
    ("program P { version V { int F(int) = 1; } = 1; version W { int F(int) = 2; } = 2; } = 1;",
     "1:64: procedure 'F' has number 2 here but 1 at case.x:1:29"),
    ("program P { version V { int f_1(int) = 1; int F(int) = 2; } = 1; } = 1;",
     "1:47: the stub of procedure F would be named f_1, which is also the name of a procedure at case.x:1:29"),
    ("program P { version V { nothing F(void) = 1; } = 1; } = 1;", "1:25: unknown type 'nothing'"),
    # Preprocessor lines
    ("#if 1\nstruct a { int x; };\n", "1:1: #if without #endif"),
    ("#endif", "1:1: #endif without #if"),
    ("#if 0\n#else\n#else\n#endif", "3:1: #else after #else"),
    ("#if (1\n#endif", "1:1: malformed #if expression"),
    ("#frobnicate", "1:1: unknown preprocessor directive '#frobnicate'"),
    ("#include \"missing.x\"", "1:1: cannot find include file 'missing.x'"),
    ("#include missing.x", "1:1: #include takes \"file\" or <file>"),
    ("#ifndef X\n#error X must be defined\n#endif", "2:1: #error X must be defined"),
    ("#define X 1\n#if X == 1\nstruct a { b y; };\n#endif", "3:12: unknown type 'b'"),
]


def run_case(work, norvgen, runner, index, text, expected):
    """The problems norvgen shows on one case, in a directory of its own."""
    folder = os.path.join(work, "case%02d" % index)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    with open(os.path.join(folder, "case.x"), "w") as f:
        f.write(text)
    stale = b"/* an earlier run's header */\n"
    with open(os.path.join(folder, "case.h"), "wb") as f:
        f.write(stale)
    run = subprocess.run(runner + [norvgen, "-o", ".", "case.x"], cwd=folder, capture_output=True, timeout=300)
    err = run.stderr.decode(errors="replace").replace("\r\n", "\n")
    problems = []
    if run.returncode != 1:
        problems.append("exit status %d" % run.returncode)
    if err != "case.x:" + expected + "\n":
        problems.append("message %r, expected %r" % (err, "case.x:" + expected))
    left = sorted(os.listdir(folder))
    if left != ["case.h", "case.x"]:
        problems.append("files left: %s" % left)
    with open(os.path.join(folder, "case.h"), "rb") as f:
        if f.read() != stale:
            problems.append("case.h was changed")
    return problems


def main():
    work, norvgen, runner = sys.argv[1], os.path.abspath(sys.argv[2]), sys.argv[3:]
    os.makedirs(work, exist_ok=True)
    # Cases run side by side: under Wine each start of norvgen takes seconds.
    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        results = list(pool.map(lambda c: run_case(work, norvgen, runner, c[0], *c[1]), enumerate(CASES)))
    failures = 0
    for (text, _), problems in zip(CASES, results):
        if problems:
            failures += 1
            print("FAIL %r:\n  %s" % (text, "\n  ".join(problems)))
    print("%d of %d cases failed" % (failures, len(CASES)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
