// Clients that Remote Tea's jrpcgen generated from tests/norvgen/defs/every.x
// call two servers of that definition: the Java one the peers run
// (EveryServer, started here on a free port) and the C one made with
// norvgen -s and the server library (the command given). Every result must
// be byte for byte the same from both, over tcp, udp, tcp6 and udp6.
//   java SvcEveryCheck COMMAND...   COMMAND starts the C server; it gets
//                                   the netids appended and prints
//                                   "netid port" lines, then "ready"
// The cases are CrossCheck's. Prints "N passed, N failed"; exit status 0
// when every result agrees.
import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.lang.reflect.Constructor;
import java.net.InetAddress;
import java.net.ServerSocket;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.function.Supplier;

import org.acplt.oncrpc.OncRpcException;
import org.acplt.oncrpc.OncRpcProtocols;
import org.acplt.oncrpc.XdrAble;
import org.acplt.oncrpc.server.OncRpcServerStub;
import org.acplt.oncrpc.server.OncRpcServerTransport;

import norv.peers.gen.every.*;

public final class SvcEveryCheck {
    static int passed = 0;
    static int failed = 0;

    static void check(String name, boolean ok, String detail) {
        if (ok) {
            passed++;
        } else {
            failed++;
            System.out.println("FAIL " + name + (detail.isEmpty() ? "" : ": " + detail));
        }
    }

    interface Exchange {
        XdrAble run(everyClient client) throws Exception;
    }

    // One call on both servers; the outcomes (the result's encoding, or the
    // exception's class and message) must be equal.
    static void both(String name, everyClient java, everyClient c, Exchange e) {
        String fromJava = outcome(java, e);
        String fromC = outcome(c, e);
        check(name, fromJava.equals(fromC), "Java " + fromJava + " / C " + fromC);
    }

    static String outcome(everyClient client, Exchange e) {
        try {
            XdrAble result = e.run(client);
            return result == null ? "void" : java.util.HexFormat.of().formatHex(CrossCheck.encode(result));
        } catch (Exception x) {
            return x.getClass().getSimpleName() + " " + x.getMessage();
        }
    }

    static int freePort() throws Exception {
        try (ServerSocket s = new ServerSocket(0)) {
            return s.getLocalPort();
        }
    }

    public static void main(String[] args) throws Exception {
        // The Java server of the peers, on a port of its own.
        int javaPort = freePort();
        Class<?> type = Class.forName("norv.peers.EveryServer");
        Constructor<?> make = type.getDeclaredConstructor(int.class);
        make.setAccessible(true);
        OncRpcServerStub javaServer = (OncRpcServerStub) make.newInstance(javaPort);
        for (OncRpcServerTransport t : javaServer.transports) t.listen();

        List<String> command = new ArrayList<>(Arrays.asList(args));
        command.addAll(List.of("tcp", "udp", "tcp6", "udp6"));
        Process server = new ProcessBuilder(command).redirectError(ProcessBuilder.Redirect.INHERIT).start();
        BufferedReader out = new BufferedReader(new InputStreamReader(server.getInputStream(), StandardCharsets.UTF_8));
        Map<String, Integer> ports = new HashMap<>();
        for (String line; (line = out.readLine()) != null && !line.equals("ready");) {
            String[] parts = line.trim().split(" ");
            ports.put(parts[0], Integer.parseInt(parts[1]));
        }
        Map<String, Supplier<XdrAble>> cases = CrossCheck.cases();
        String[][] transports = {{"tcp", "127.0.0.1"}, {"udp", "127.0.0.1"}, {"tcp6", "::1"}, {"udp6", "::1"}};
        try {
            for (String[] t : transports) {
                String netid = t[0];
                InetAddress host = InetAddress.getByName(t[1]);
                int protocol = netid.startsWith("tcp") ? OncRpcProtocols.ONCRPC_TCP : OncRpcProtocols.ONCRPC_UDP;
                everyClient j1 = new everyClient(host, every.EVERY_PROG, 1, javaPort, protocol);
                everyClient c1 = new everyClient(host, every.EVERY_PROG, 1, ports.get(netid), protocol);
                everyClient j2 = new everyClient(host, every.EVERY_PROG, 2, javaPort, protocol);
                everyClient c2 = new everyClient(host, every.EVERY_PROG, 2, ports.get(netid), protocol);
                both(netid + " FETCH before STORE", j1, c1, x -> x.FETCH_1());
                for (Map.Entry<String, Supplier<XdrAble>> e : cases.entrySet()) {
                    String name = e.getKey();
                    Supplier<XdrAble> value = e.getValue();
                    if (name.startsWith("everything.")) {
                        both(netid + " ECHO_RECORD " + name, j1, c1, x -> x.ECHO_RECORD_1((everything) value.get()));
                        both(netid + " STORE " + name, j1, c1, x -> { x.STORE_1((everything) value.get()); return null; });
                        both(netid + " FETCH " + name, j1, c1, x -> x.FETCH_1());
                    } else if (name.startsWith("list.")) {
                        both(netid + " REVERSE " + name, j1, c1, x -> x.REVERSE_1(new list(((list) value.get()).value)));
                    } else if (name.startsWith("tree.")) {
                        both(netid + " MIRROR " + name, j2, c2, x -> x.MIRROR_2((tree) value.get()));
                    }
                }
                for (int c : new int[] {colour.RED, colour.GREEN, colour.BLUE, colour.DARK, colour.PALE, colour.ODD})
                    both(netid + " PICK " + c, j1, c1, x -> x.PICK_1(c));
                // A value that is no enumerator of colour: the generated C
                // filter refuses it (GARBAGE_ARGS), where jrpcgen's Java takes
                // any int, so here the two servers rightly differ.
                String garbage = outcome(c1, x -> x.PICK_1(99));
                check(netid + " PICK of no colour refused", garbage.contains("decode ONC/RPC arguments"), garbage);
                both(netid + " NULL", j1, c1, x -> { x.EVERY_NULL_1(); return null; });
                both(netid + " NULL2", j2, c2, x -> { x.EVERY_NULL2_2(); return null; });
                for (everyClient x : new everyClient[] {j1, c1, j2, c2}) x.close();
            }
        } finally {
            server.getOutputStream().close();
            check("C server stopped", server.waitFor() == 0, "exit status " + server.exitValue());
            javaServer.stopRpcProcessing();
        }
        System.out.println(passed + " passed, " + failed + " failed");
        System.exit(failed == 0 ? 0 : 1);
    }
}
