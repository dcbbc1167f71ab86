// Starts the Java peers: the binding service on port 111 with its control
// channel, and the test program server, which registers itself with the
// binding service. Both may run in one JVM, which saves a JVM start per test.
//
//   java norv.peers.PeerMain [--binder [--bind=ADDR,...|--bind=any]
//        [--control-port=N] [binder switch ...]]
//        [--server [--prog=N] [--tcp-port=N] [--udp-port=N]] [--generated]
//        [--ready-file=PATH]
// --generated also starts the servers generated from the definitions in
// tests/norvgen/defs (GeneratedServers); it needs the binding service.
package norv.peers;

import java.io.IOException;
import java.net.InetAddress;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardCopyOption;
import java.util.ArrayList;
import java.util.List;

import org.acplt.oncrpc.OncRpcException;
import org.acplt.oncrpc.server.OncRpcServerTransport;

public final class PeerMain {
    private PeerMain() {}

    public static void main(String[] args) {
        try {
            run(args);
        } catch (IllegalArgumentException e) {
            System.err.println("norv peers: " + e.getMessage());
            System.exit(2);
        } catch (OncRpcException | IOException e) {
            System.err.println("norv peers: " + e);
            System.exit(1);
        }
    }

    private static void run(String[] args) throws OncRpcException, IOException {
        boolean binder = false, server = false, generated = false;
        List<InetAddress> binds = new ArrayList<>();
        List<String> switches = new ArrayList<>();
        int controlPort = 7111, program = TestProgram.DEFAULT_PROGRAM, tcpPort = 7201, udpPort = 7202;
        String readyFile = null;
        for (String a : args) {
            if (a.equals("--binder")) binder = true;
            else if (a.equals("--server")) server = true;
            else if (a.equals("--generated")) generated = true;
            else if (a.startsWith("--bind=")) {
                String list = a.substring("--bind=".length());
                if (!list.equals("any")) {
                    for (String text : list.split(",")) binds.add(UniversalAddress.literal(text));
                }
            } else if (a.startsWith("--control-port=")) controlPort = Integer.parseInt(a.substring(15));
            else if (a.startsWith("--prog=")) program = (int) Long.parseLong(a.substring(7));
            else if (a.startsWith("--tcp-port=")) tcpPort = Integer.parseInt(a.substring(11));
            else if (a.startsWith("--udp-port=")) udpPort = Integer.parseInt(a.substring(11));
            else if (a.startsWith("--ready-file=")) readyFile = a.substring(13);
            else switches.add(a);
        }
        if (!binder && !server) throw new IllegalArgumentException("nothing to run: give --binder and/or --server");
        if (!binder && !switches.isEmpty()) throw new IllegalArgumentException("unknown argument " + switches.get(0));

        if (binder) {
            BindingService service = new BindingService(binds, BinderSwitches.parse(switches));
            for (OncRpcServerTransport t : service.transports) t.listen();
            Thread control = new Thread(new BinderControl(service, controlPort), "binder-control");
            control.setDaemon(true);
            control.start();
        }
        if (server) {
            TestProgram program1 = new TestProgram(program, tcpPort, udpPort);
            for (OncRpcServerTransport t : program1.transports) t.listen();
            program1.registerAll(tcpPort, udpPort);
        }
        if (generated) GeneratedServers.startAll();
        if (readyFile != null) {
            // Written whole and renamed, so a reader never sees half a file.
            Path target = Paths.get(readyFile);
            Path temporary = Paths.get(readyFile + ".tmp");
            Files.write(temporary, "ready\n".getBytes(StandardCharsets.US_ASCII));
            Files.move(temporary, target, StandardCopyOption.ATOMIC_MOVE);
        }
        // The transports' own threads serve; this one only keeps the JVM up.
        while (true) {
            try {
                Thread.sleep(Long.MAX_VALUE);
            } catch (InterruptedException e) {
                return;
            }
        }
    }
}
