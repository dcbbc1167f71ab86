// The Java half of the wire agreement between the C that norvgen generates
// from tests/norvgen/defs/every.x and the classes that Remote Tea's jrpcgen generates from
// the same file. It builds the cases of every_cases.cpp on the Java classes
// (same names, same values: keep both in step) and
//   1. runs the C program's "encode": each C encoding must equal the Java
//      encoding byte for byte, and must decode in Java to a value equal,
//      field by field, to the Java case;
//   2. feeds the Java encodings to the C program's "decode", which decodes
//      each, compares it with its own case and re-encodes it.
//   java CrossCheck COMMAND...     COMMAND runs the C program (it gets
//                                  "encode" or "decode" appended)
// Exit status 0 when every case agrees both ways.
import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.io.OutputStreamWriter;
import java.io.Writer;
import java.lang.reflect.Array;
import java.lang.reflect.Field;
import java.lang.reflect.Modifier;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HexFormat;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.function.Supplier;

import org.acplt.oncrpc.XdrAble;
import org.acplt.oncrpc.XdrBufferDecodingStream;
import org.acplt.oncrpc.XdrBufferEncodingStream;

import norv.peers.gen.every.*;

public final class CrossCheck {
    static int failures = 0;

    static void fail(String text) {
        System.out.println("FAIL " + text);
        failures++;
    }

    // ---- The cases (every_cases.cpp) -------------------------------------------

    static scalars scalarsZero() {
        scalars s = new scalars();
        s.c = colour.RED;
        return s;
    }

    static scalars scalarsExtremes() {
        scalars s = new scalars();
        s.flag = true;
        s.i = Integer.MIN_VALUE;
        s.u = 0xFFFFFFFF;
        s.ui = 0x80000000;
        s.h = Long.MIN_VALUE;
        s.uh = 0xFFFFFFFFFFFFFFFFL;
        s.f = -0.0f;
        s.d = Double.POSITIVE_INFINITY;
        s.c = colour.DARK;
        s.l = Integer.MAX_VALUE;
        s.ul = 0xDEADBEEF;
        s.s = -32768;
        s.us = 32767;
        s.ch = -128;
        s.uch = 127;
        return s;
    }

    static scalars scalarsValues() {
        scalars s = new scalars();
        s.flag = true;
        s.i = -2;
        s.u = 7;
        s.ui = 1000;
        s.h = 0x0102030405060708L;
        s.uh = 0x8000000000000001L;
        s.f = 3.14159274f;
        s.d = 2.718281828459045;
        s.c = colour.ODD;
        s.l = -100000;
        s.ul = 100000;
        s.s = 1234;
        s.us = 4321;
        s.ch = 'A';
        s.uch = 'z';
        return s;
    }

    static arrays arraysEmpty() {
        arrays a = new arrays();
        a.fixed_bytes = new byte[5];
        a.bytes = new byte[0];
        a.any_bytes = new byte[0];
        a.bounded = "";
        a.unbounded = "";
        a.fixed_ints = new int[every.SMALL];
        a.some_hypers = new long[0];
        a.doubles = new double[0];
        a.colours = new int[] {colour.RED, colour.RED};
        a.bits = new boolean[0];
        a.records = new scalars[0];
        a.labels = new label[0];
        a.keys = new key[] {new key(new byte[6]), new key(new byte[6])};
        a.blobs = new blob[0];
        a.little = new small_blob(new byte[0]);
        a.words = new text("");
        a.triples = new triple[0];
        a.counts = new counters(new long[0]);
        a.shades = new palette(new int[0]);
        a.chosen = new maybe_shade((shade) null);
        a.two_flags = new flags(new boolean[2]);
        return a;
    }

    static arrays arraysFull() {
        arrays a = arraysEmpty();
        a.fixed_bytes = new byte[] {1, 2, 3, 4, 5};
        a.bytes = new byte[] {1, 2, 3, 4, 5, 6, 7};
        a.any_bytes = new byte[] {(byte) 0xFF, (byte) 0xFE, (byte) 0xFD, (byte) 0xFC, (byte) 0xFB,
                                  (byte) 0xFA, (byte) 0xF9, (byte) 0xF8, (byte) 0xF7};
        a.bounded = "sixteen bytes!!!";
        a.unbounded = "a string of no fixed maximum";
        a.fixed_ints = new int[] {-1, 0, 1};
        a.some_hypers = new long[] {0, 1, 0xFFFFFFFFFFFFFFFFL};
        a.doubles = new double[] {0.5, -1e300, 5e-324, -0.0};
        a.colours = new int[] {colour.BLUE, colour.PALE};
        a.bits = new boolean[] {true, false, true};
        a.records = new scalars[] {scalarsValues(), scalarsExtremes()};
        a.labels = new label[] {new label("a"), new label("bc"), new label("def"), new label(""),
                                new label("sixteen-letters!")};
        for (int k = 0; k < 2; k++) {
            for (int i = 0; i < 6; i++) a.keys[k].value[i] = (byte) (0x10 * (k + 1) + i);
        }
        a.blobs = new blob[] {new blob(new byte[0]), new blob(new byte[] {1}),
                              new blob(new byte[] {1, 2, 3, 4, 5})};
        a.little = new small_blob(new byte[] {16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1});
        a.words = new text("words");
        a.triples = new triple[] {new triple(new int[] {1, 2, 3}), new triple(new int[] {-4, -5, -6})};
        a.counts = new counters(new long[] {1, 0x8000000000000000L});
        a.shades = new palette(new int[] {colour.RED, colour.GREEN, colour.BLUE, colour.DARK});
        shade chosen = new shade();
        chosen.c = colour.PALE;
        a.chosen = new maybe_shade(chosen);
        a.two_flags = new flags(new boolean[] {true, false});
        return a;
    }

    static result resultOf(int c) {
        result r = new result();
        r.c = c;
        switch (c) {
        case colour.RED: r.value = 5; break;
        case colour.GREEN: r.value = Integer.MIN_VALUE; break;
        case colour.DARK: r.value = -5; break;
        case colour.BLUE: r.message = "blue"; break;
        case colour.PALE: break;
        default: r.other = new byte[] {9, 8, 7};
        }
        return r;
    }

    static on_int onInt(int kind, long big, scalars nested) {
        on_int u = new on_int();
        u.kind = kind;
        u.big = big;
        u.nested = nested;
        return u;
    }

    static on_unsigned onUnsigned(int kind, float f, double d) {
        on_unsigned u = new on_unsigned();
        u.kind = kind;
        u.f = f;
        u.d = d;
        return u;
    }

    static on_bool onBool(boolean present) {
        on_bool u = new on_bool();
        u.present = present;
        if (present) u.name = new label("named");
        return u;
    }

    static nothing nothing(int n) {
        nothing u = new nothing();
        u.n = n;
        return u;
    }

    /** n entries named "e<i>" with value i * i - 7. */
    static list listOf(int n) {
        entry head = null;
        for (int i = n - 1; i >= 0; i--) {
            entry e = new entry();
            e.name = new label("e" + i);
            e.value = i * i - 7;
            e.next = head;
            head = e;
        }
        return new list(head);
    }

    static tree node(int key, tree left, tree right) {
        tree t = new tree();
        t.key = key;
        t.left = left;
        t.right = right;
        return t;
    }

    static everything everythingFull() {
        everything r = new everything();
        r.numbers = scalarsValues();
        r.lists = arraysFull();
        r.outcome = resultOf(colour.BLUE);
        r.by_int = onInt(2, 0, scalarsExtremes());
        r.by_unsigned = onUnsigned(every.MAX_UNSIGNED, 0, -0.25);
        r.by_bool = onBool(true);
        r.empty = nothing(3);
        r.entries = listOf(3);
        r.root = node(1, node(2, null, null), node(3, node(4, null, null), null));
        r.outcomes = new result[] {resultOf(colour.RED), resultOf(colour.BLUE), resultOf(colour.ODD)};
        return r;
    }

    static everything everythingSparse() {
        everything r = new everything();
        r.numbers = scalarsZero();
        r.lists = arraysEmpty();
        r.outcome = resultOf(colour.PALE);
        r.by_int = onInt(0, 0, null);
        r.by_unsigned = onUnsigned(8, 0, 0);
        r.by_bool = onBool(false);
        r.empty = nothing(0);
        r.entries = new list((entry) null);
        r.root = null;
        r.outcomes = new result[0];
        return r;
    }

    static Map<String, Supplier<XdrAble>> cases() {
        Map<String, Supplier<XdrAble>> c = new LinkedHashMap<>();
        c.put("scalars.zero", CrossCheck::scalarsZero);
        c.put("scalars.extremes", CrossCheck::scalarsExtremes);
        c.put("scalars.values", CrossCheck::scalarsValues);
        c.put("arrays.empty", CrossCheck::arraysEmpty);
        c.put("arrays.full", CrossCheck::arraysFull);
        c.put("result.red", () -> resultOf(colour.RED));
        c.put("result.green", () -> resultOf(colour.GREEN));
        c.put("result.dark", () -> resultOf(colour.DARK));
        c.put("result.blue", () -> resultOf(colour.BLUE));
        c.put("result.pale", () -> resultOf(colour.PALE));
        c.put("result.odd", () -> resultOf(colour.ODD));
        c.put("on_int.void", () -> onInt(0, 0, null));
        c.put("on_int.one", () -> onInt(1, Long.MAX_VALUE, null));
        c.put("on_int.negative", () -> onInt(every.NEGATIVE, Long.MIN_VALUE, null));
        c.put("on_int.decimal", () -> onInt(every.DECIMAL_CONST, -1, null));
        c.put("on_int.nested", () -> onInt(2, 0, scalarsValues()));
        c.put("on_unsigned.float", () -> onUnsigned(7, 1.5f, 0));
        c.put("on_unsigned.double", () -> onUnsigned(every.MAX_UNSIGNED, 0, -0.25));
        c.put("on_unsigned.default", () -> onUnsigned(8, 0, 0));
        c.put("on_bool.true", () -> onBool(true));
        c.put("on_bool.false", () -> onBool(false));
        c.put("nothing.zero", () -> nothing(0));
        c.put("nothing.other", () -> nothing(12345));
        c.put("list.empty", () -> listOf(0));
        c.put("list.one", () -> listOf(1));
        c.put("list.five", () -> listOf(5));
        c.put("tree.leaf", () -> node(42, null, null));
        c.put("tree.deep", () -> node(1, node(2, node(4, null, null), node(5, null, null)),
                                      node(3, null, node(6, node(7, null, null), null))));
        c.put("everything.full", CrossCheck::everythingFull);
        c.put("everything.sparse", CrossCheck::everythingSparse);
        return c;
    }

    // ---- Encoding, decoding, comparing -------------------------------------------

    static byte[] encode(XdrAble value) throws Exception {
        XdrBufferEncodingStream stream = new XdrBufferEncodingStream(1 << 16);
        stream.beginEncoding(null, 0);
        value.xdrEncode(stream);
        stream.endEncoding();
        return Arrays.copyOf(stream.getXdrData(), stream.getXdrLength());
    }

    /** A fresh value of the case's type decoded from the bytes; null (and a failure) when it does not. */
    static XdrAble decode(String name, Class<? extends XdrAble> type, byte[] data) {
        try {
            XdrAble value = type.getConstructor().newInstance();
            XdrBufferDecodingStream stream = new XdrBufferDecodingStream(data, data.length);
            stream.beginDecoding();
            value.xdrDecode(stream);
            // jrpcgen's classes check no bounds of their own, so a value
            // that ends early shows here as bytes left over.
            byte[] again = encode(value);
            if (again.length != data.length) {
                fail(name + ": Java decoded " + again.length + " of the " + data.length + " bytes from C");
            }
            return value;
        } catch (Exception e) {
            fail(name + ": Java cannot decode the bytes from C: " + e);
            return null;
        }
    }

    /** The first difference between two values of jrpcgen's classes, or null. */
    static String differ(String path, Object e, Object a) throws IllegalAccessException {
        if (e == null || a == null) {
            return e == a ? null : path + ": " + (e == null ? "present, expected absent" : "absent");
        }
        Class<?> type = e.getClass();
        if (type != a.getClass()) return path + ": a " + a.getClass() + ", expected a " + type;
        if (type == Float.class) {
            return Float.floatToRawIntBits((Float) e) == Float.floatToRawIntBits((Float) a)
                ? null : path + ": " + a + ", expected " + e;
        }
        if (type == Double.class) {
            return Double.doubleToRawLongBits((Double) e) == Double.doubleToRawLongBits((Double) a)
                ? null : path + ": " + a + ", expected " + e;
        }
        if (type.isPrimitive() || e instanceof Number || e instanceof Boolean || e instanceof String) {
            return e.equals(a) ? null : path + ": " + a + ", expected " + e;
        }
        if (type.isArray()) {
            int n = Array.getLength(e);
            if (n != Array.getLength(a)) return path + ": " + Array.getLength(a) + " elements, expected " + n;
            for (int i = 0; i < n; i++) {
                String d = differ(path + "[" + i + "]", Array.get(e, i), Array.get(a, i));
                if (d != null) return d;
            }
            return null;
        }
        for (Field f : type.getFields()) {
            if (Modifier.isStatic(f.getModifiers())) continue;
            String d = differ(path + "." + f.getName(), f.get(e), f.get(a));
            if (d != null) return d;
        }
        return null;
    }

    static List<String> run(String[] command, String verb, String input) throws Exception {
        List<String> argv = new ArrayList<>(Arrays.asList(command));
        argv.add(verb);
        Process p = new ProcessBuilder(argv).redirectError(ProcessBuilder.Redirect.INHERIT).start();
        try (Writer w = new OutputStreamWriter(p.getOutputStream(), StandardCharsets.US_ASCII)) {
            w.write(input);
        }
        List<String> lines = new ArrayList<>();
        try (BufferedReader r = new BufferedReader(new InputStreamReader(p.getInputStream(), StandardCharsets.US_ASCII))) {
            for (String line; (line = r.readLine()) != null;) lines.add(line.trim());
        }
        int status = p.waitFor();
        if (status != 0) fail("the C program's " + verb + " exited with status " + status);
        return lines;
    }

    public static void main(String[] args) throws Exception {
        if (args.length == 0) {
            System.err.println("usage: java CrossCheck COMMAND...");
            System.exit(2);
        }
        HexFormat hex = HexFormat.of();
        Map<String, Supplier<XdrAble>> cases = cases();

        // C encodes, Java compares the bytes and decodes them.
        Map<String, String> fromC = new LinkedHashMap<>();
        for (String line : run(args, "encode", "")) {
            String[] parts = line.split(" ", 2);
            fromC.put(parts[0], parts.length > 1 ? parts[1] : "");
        }
        StringBuilder toC = new StringBuilder();
        for (Map.Entry<String, Supplier<XdrAble>> c : cases.entrySet()) {
            String name = c.getKey();
            XdrAble expected = c.getValue().get();
            String javaHex = hex.formatHex(encode(expected));
            toC.append(name).append(' ').append(javaHex).append('\n');
            String cHex = fromC.remove(name);
            if (cHex == null) {
                fail(name + ": the C program did not encode it");
                continue;
            }
            if (!cHex.equals(javaHex)) {
                fail(name + ": the encodings differ\n  C    " + cHex + "\n  Java " + javaHex);
            }
            XdrAble decoded = decode(name, expected.getClass(), hex.parseHex(cHex));
            if (decoded != null) {
                String d = differ(name, expected, decoded);
                if (d != null) fail("Java decoded C's bytes to another value: " + d);
            }
        }
        for (String name : fromC.keySet()) fail(name + ": C encodes a case Java does not know");

        // Java encodes, C decodes, compares and encodes again.
        int agreed = 0;
        for (String line : run(args, "decode", toC.toString())) {
            if (line.startsWith("ok ")) agreed++;
            else fail("C: " + line);
        }
        if (agreed != cases.size()) fail("C agreed on " + agreed + " of the " + cases.size() + " Java encodings");

        System.out.printf("%d cases, %d failures%n", cases.size(), failures);
        System.exit(failures == 0 ? 0 : 1);
    }
}
