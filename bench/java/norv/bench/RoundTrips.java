// The third client of the call-path benchmark: Remote Tea's own Java client
// classes making the same NULL and 64-byte ECHO calls over TCP and UDP as
// the library and the raw client, after a warm-up that lets the JIT compile
// the call path. Prints key=value lines in the benchmark's format.
//
//   java -cp classes:oncrpc.jar norv.bench.RoundTrips --prog=N --server=NAME
//        [--host=127.0.0.1] [--vers=2] [--rounds=7] [--seconds=0.5] [--warmup=2]
package norv.bench;

import java.net.InetAddress;
import java.util.Arrays;

import org.acplt.oncrpc.OncRpcClient;
import org.acplt.oncrpc.OncRpcProtocols;
import org.acplt.oncrpc.XdrAble;
import org.acplt.oncrpc.XdrString;
import org.acplt.oncrpc.XdrVoid;

public final class RoundTrips {
    private static final String ECHO_TEXT =
        "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

    private RoundTrips() {}

    /** One kind of call, repeated by the timed loops. */
    private interface Call {
        void run() throws Exception;
    }

    public static void main(String[] args) throws Exception {
        String host = "127.0.0.1", server = null;
        int program = 0, version = 2, rounds = 7;
        double seconds = 0.5, warmup = 2.0;
        for (String a : args) {
            String v = a.substring(a.indexOf('=') + 1);
            if (a.startsWith("--host=")) host = v;
            else if (a.startsWith("--prog=")) program = (int) Long.decode(v).longValue();
            else if (a.startsWith("--server=")) server = v;
            else if (a.startsWith("--vers=")) version = Integer.parseInt(v);
            else if (a.startsWith("--rounds=")) rounds = Integer.parseInt(v);
            else if (a.startsWith("--seconds=")) seconds = Double.parseDouble(v);
            else if (a.startsWith("--warmup=")) warmup = Double.parseDouble(v);
            else throw new IllegalArgumentException("unknown argument " + a);
        }
        if (program == 0 || server == null) throw new IllegalArgumentException("--prog and --server are required");
        InetAddress address = InetAddress.getByName(host);
        for (String transport : new String[] {"tcp", "udp"}) {
            int protocol = transport.equals("tcp") ? OncRpcProtocols.ONCRPC_TCP : OncRpcProtocols.ONCRPC_UDP;
            OncRpcClient client = OncRpcClient.newOncRpcClient(address, program, version, protocol);
            client.setTimeout(25000);
            try {
                for (String procedure : new String[] {"null", "echo"}) {
                    Call call = procedure.equals("null") ? nullCall(client) : echoCall(client);
                    call.run();
                    timed(call, warmup);
                    double[] rates = new double[rounds];
                    for (int r = 0; r < rounds; r++) rates[r] = timed(call, seconds);
                    System.out.printf("rt.%s.%s.%s.java=%.6g%n", server, transport, procedure, median(rates));
                    System.out.flush();
                }
            } finally {
                client.close();
            }
        }
    }

    private static Call nullCall(OncRpcClient client) {
        return () -> client.call(0, XdrVoid.XDR_VOID, XdrVoid.XDR_VOID);
    }

    private static Call echoCall(OncRpcClient client) {
        XdrAble argument = new XdrString(ECHO_TEXT);
        return () -> {
            XdrString answer = new XdrString();
            client.call(1, argument, answer);
            if (!ECHO_TEXT.equals(answer.stringValue())) throw new IllegalStateException("echo came back changed");
        };
    }

    /** Calls per second over about the given time. */
    private static double timed(Call call, double seconds) throws Exception {
        long start = System.nanoTime();
        long end = start + (long) (seconds * 1e9);
        long calls = 0, now;
        do {
            for (int i = 0; i < 8; i++) call.run();
            calls += 8;
            now = System.nanoTime();
        } while (now < end);
        return calls / ((now - start) / 1e9);
    }

    private static double median(double[] values) {
        double[] v = values.clone();
        Arrays.sort(v);
        int n = v.length;
        return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }
}
