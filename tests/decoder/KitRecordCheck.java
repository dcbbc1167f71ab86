// Checks the host kit against Remote Tea's XDR classes in both directions:
// decodes the record the kit's writer encodes and checks every field, then
// encodes the same values itself, compares the bytes and has the writer
// decode them ("decode <hex>"). The arguments are the writer's command (an
// emulator first for a Windows writer). Exit status 0 when all pass.
import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.net.InetAddress;
import java.util.Arrays;
import java.util.HexFormat;

import org.acplt.oncrpc.OncRpcException;
import org.acplt.oncrpc.XdrBufferDecodingStream;
import org.acplt.oncrpc.XdrBufferEncodingStream;

public final class KitRecordCheck {
    // The values the writer uses (kit_record_writer.cpp).
    static final int COLOR_BLUE = 4;
    static final long HYPER = -1234567890123L;
    static final long UNSIGNED_HYPER = 0xFEDCBA9876543210L;
    static final float FLOAT = 3.25f;
    static final double DOUBLE = -1.0e100;
    static final String ANY = "an unbounded string";
    static final byte[] FIXED = {9, 8, 7, 6, 5};
    static final byte[] VAR = {(byte) 0xDE, (byte) 0xAD, (byte) 0xBE, (byte) 0xEF, 0, 1, 2};
    static final String BOUNDED = "bounded";
    static final int[] LIST = {-1, 0, 2147483647};
    static final double SHAPE_REAL = 6.5;
    static final int SHAPE_OTHER = 0xC0FFEE;
    static final int REF = -42;

    static int failures = 0;

    static void check(String what, boolean ok) {
        if (!ok) {
            System.out.println("FAIL " + what);
            failures++;
        }
    }

    static String run(String[] writer, String... arguments) throws Exception {
        String[] command = Arrays.copyOf(writer, writer.length + arguments.length);
        System.arraycopy(arguments, 0, command, writer.length, arguments.length);
        Process p = new ProcessBuilder(command).redirectError(ProcessBuilder.Redirect.INHERIT).start();
        StringBuilder out = new StringBuilder();
        try (BufferedReader lines = new BufferedReader(new InputStreamReader(p.getInputStream()))) {
            String line;
            while ((line = lines.readLine()) != null) {
                out.append(line).append('\n');
            }
        }
        check("the writer " + String.join(" ", arguments) + " exits with 0", p.waitFor() == 0);
        return out.toString();
    }

    static void decodeKitRecord(byte[] data) throws Exception {
        XdrBufferDecodingStream s = new XdrBufferDecodingStream(data, data.length);
        s.beginDecoding();
        check("enum", s.xdrDecodeInt() == COLOR_BLUE);
        check("hyper", s.xdrDecodeLong() == HYPER);
        check("unsigned hyper", s.xdrDecodeLong() == UNSIGNED_HYPER);
        check("float", s.xdrDecodeFloat() == FLOAT);
        check("double", s.xdrDecodeDouble() == DOUBLE);
        check("unbounded string", ANY.equals(s.xdrDecodeString()));
        check("fixed opaque", Arrays.equals(s.xdrDecodeOpaque(5), FIXED));
        check("variable opaque", Arrays.equals(s.xdrDecodeDynamicOpaque(), VAR));
        check("bounded string", BOUNDED.equals(s.xdrDecodeString()));
        check("array", Arrays.equals(s.xdrDecodeIntVector(), LIST));
        check("union arm discriminant", s.xdrDecodeInt() == 2);
        check("union arm", s.xdrDecodeDouble() == SHAPE_REAL);
        check("union default discriminant", s.xdrDecodeInt() == 9);
        check("union default arm", s.xdrDecodeInt() == SHAPE_OTHER);
        check("reference", s.xdrDecodeInt() == REF);
        try {
            s.xdrDecodeInt();
            check("nothing after the record", false);
        } catch (OncRpcException expected) {
            // The end of the data.
        }
    }

    static byte[] encodeRecord() throws Exception {
        XdrBufferEncodingStream s = new XdrBufferEncodingStream(1024);
        s.beginEncoding(InetAddress.getLoopbackAddress(), 0);
        s.xdrEncodeInt(COLOR_BLUE);
        s.xdrEncodeLong(HYPER);
        s.xdrEncodeLong(UNSIGNED_HYPER);
        s.xdrEncodeFloat(FLOAT);
        s.xdrEncodeDouble(DOUBLE);
        s.xdrEncodeString(ANY);
        s.xdrEncodeOpaque(FIXED);
        s.xdrEncodeDynamicOpaque(VAR);
        s.xdrEncodeString(BOUNDED);
        s.xdrEncodeIntVector(LIST);
        s.xdrEncodeInt(2);
        s.xdrEncodeDouble(SHAPE_REAL);
        s.xdrEncodeInt(9);
        s.xdrEncodeInt(SHAPE_OTHER);
        s.xdrEncodeInt(REF);
        s.endEncoding();
        return Arrays.copyOf(s.getXdrData(), s.getXdrLength());
    }

    static String field(String output, String name) {
        for (String line : output.split("\n")) {
            if (line.startsWith(name + " ")) {
                return line.substring(name.length() + 1).trim();
            }
        }
        check("the writer printed a " + name + " line", false);
        return "";
    }

    public static void main(String[] args) throws Exception {
        HexFormat hex = HexFormat.of();
        byte[] kit = hex.parseHex(field(run(args), "record"));
        decodeKitRecord(kit);

        byte[] java = encodeRecord();
        check("Remote Tea's encoding equals the kit's", Arrays.equals(java, kit));
        String decoded = run(args, "decode", hex.formatHex(java));
        for (String line : decoded.split("\n")) {
            if (line.startsWith("FAIL")) {
                System.out.println(line);
                failures++;
            }
        }
        check("the kit re-encodes what it decoded", Arrays.equals(hex.parseHex(field(decoded, "reencoded")), java));
        System.out.println(failures == 0 ? "kit record: all checks passed" : failures + " checks failed");
        System.exit(failures == 0 ? 0 : 1);
    }
}
