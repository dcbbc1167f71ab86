// The well-behaved test program: one program number, versions 1 and 2, over
// TCP and UDP on dual-stack sockets (IPv4 and IPv6 on one port each), served
// by Remote Tea's server transports. The procedures are the ones the client
// tests need; tests/peers/README.md lists them with their wire layouts.
package norv.peers;

import java.io.IOException;
import java.net.InetAddress;
import java.util.HashMap;
import java.util.Map;

import org.acplt.oncrpc.OncRpcAuthStatus;
import org.acplt.oncrpc.OncRpcException;
import org.acplt.oncrpc.XdrVoid;
import org.acplt.oncrpc.server.OncRpcCallInformation;
import org.acplt.oncrpc.server.OncRpcServerAuth;
import org.acplt.oncrpc.server.OncRpcServerAuthShort;
import org.acplt.oncrpc.server.OncRpcServerAuthUnix;
import org.acplt.oncrpc.server.OncRpcServerStub;
import org.acplt.oncrpc.server.OncRpcServerTransport;
import org.acplt.oncrpc.server.OncRpcServerTransportRegistrationInfo;
import org.acplt.oncrpc.server.OncRpcTcpServerTransport;
import org.acplt.oncrpc.server.OncRpcUdpServerTransport;

final class TestProgram extends OncRpcServerStub implements TransportTag.Target {
    static final int DEFAULT_PROGRAM = 0x20006e76;
    static final int LOW_VERSION = 1;
    static final int HIGH_VERSION = 2;

    static final int PROC_NULL = 0;
    static final int PROC_ECHO = 1;
    static final int PROC_ADD = 2;
    static final int PROC_DELAY = 3;
    static final int PROC_NOREPLY = 4;
    static final int PROC_BLOB = 5;
    static final int PROC_SINK = 6;
    static final int PROC_DIGEST = 7;
    static final int PROC_WHOAMI = 8;
    static final int PROC_SHORT = 9;
    static final int PROC_FAIL = 10;
    static final int PROC_WHERE = 11;
    static final int PROC_TALLY = 12;

    // A BLOB answer must fit one datagram over UDP; over TCP it is bounded
    // only to keep a runaway argument from exhausting the heap.
    static final int UDP_BUFFER = 65000;
    static final int UDP_BLOB_LIMIT = UDP_BUFFER - 512;
    static final int TCP_BLOB_LIMIT = 64 << 20;
    static final int DELAY_LIMIT_MS = 600_000;

    private final int program;
    private final ShortCredentials shortCredentials = new ShortCredentials();
    private final Map<String, Integer> tallies = new HashMap<>();

    TestProgram(int program, int tcpPort, int udpPort) throws OncRpcException, IOException {
        this.program = program;
        info = new OncRpcServerTransportRegistrationInfo[] {
            new OncRpcServerTransportRegistrationInfo(program, LOW_VERSION),
            new OncRpcServerTransportRegistrationInfo(program, HIGH_VERSION),
        };
        // A null bind address gives Java's dual-stack wildcard socket.
        InetAddress any = null;
        transports = new OncRpcServerTransport[] {
            new OncRpcUdpServerTransport(new TransportTag(this, "udp"), any, udpPort, info, UDP_BUFFER),
            new OncRpcTcpServerTransport(new TransportTag(this, "tcp"), any, tcpPort, info, 65536),
        };
    }

    /**
     * Registers the program with the binding service on this host: versions
     * 1 and 2 over "tcp" and "udp" through Remote Tea's own portmapper client
     * (version 2 SET), and over "tcp6" and "udp6" with rpcbind version 4 SET.
     */
    void registerAll(int tcpPort, int udpPort) throws OncRpcException, IOException {
        register(transports);
        for (int version = LOW_VERSION; version <= HIGH_VERSION; version++) {
            RpcbClient.set(program, version, "tcp6", UniversalAddress.format(UniversalAddress.ANY6, tcpPort));
            RpcbClient.set(program, version, "udp6", UniversalAddress.format(UniversalAddress.ANY6, udpPort));
        }
    }

    public void dispatch(OncRpcCallInformation call, int prog, int version, int procedure,
                         String protocol) throws OncRpcException, IOException {
        String netid = TransportTag.netid(call, protocol);
        if (prog != program) {
            call.failProgramUnavailable();
            return;
        }
        if (version < LOW_VERSION || version > HIGH_VERSION) {
            call.failProgramMismatch(LOW_VERSION, HIGH_VERSION);
            return;
        }
        count(netid, call, procedure);
        OncRpcServerAuth auth = call.callMessage.auth;
        if (auth instanceof OncRpcServerAuthShort) {
            if (!shortCredentials.accept(((OncRpcServerAuthShort) auth).getShorthandCred())) {
                call.failAuthenticationFailed(OncRpcAuthStatus.ONCRPC_AUTH_REJECTEDCRED);
                return;
            }
        }
        switch (procedure) {
        case PROC_NULL:
            call.retrieveCall(XdrVoid.XDR_VOID);
            call.reply(XdrVoid.XDR_VOID);
            break;
        case PROC_ECHO: {
            TestProgramTypes.Text text = new TestProgramTypes.Text();
            call.retrieveCall(text);
            call.reply(text);
            break;
        }
        case PROC_ADD: {
            TestProgramTypes.Words operands = TestProgramTypes.Words.sized(2);
            call.retrieveCall(operands);
            call.reply(TestProgramTypes.Words.of(operands.values[0] + operands.values[1]));
            break;
        }
        case PROC_DELAY: {
            TestProgramTypes.Words ms = TestProgramTypes.Words.sized(1);
            call.retrieveCall(ms);
            if (Integer.compareUnsigned(ms.values[0], DELAY_LIMIT_MS) > 0) {
                call.failArgumentGarbage();
                return;
            }
            sleep(ms.values[0]);
            call.reply(ms);
            break;
        }
        case PROC_NOREPLY:
            // The arguments are read and dropped; no reply is ever sent.
            call.retrieveCall(XdrVoid.XDR_VOID);
            break;
        case PROC_BLOB: {
            TestProgramTypes.Words size = TestProgramTypes.Words.sized(1);
            call.retrieveCall(size);
            long n = Integer.toUnsignedLong(size.values[0]);
            if (n > (protocol.equals("udp") ? UDP_BLOB_LIMIT : TCP_BLOB_LIMIT)) {
                call.failSystemError();
                return;
            }
            call.reply(new TestProgramTypes.Opaque(pattern((int) n)));
            break;
        }
        case PROC_SINK: {
            TestProgramTypes.Opaque data = new TestProgramTypes.Opaque();
            call.retrieveCall(data);
            call.reply(TestProgramTypes.Words.of(data.bytes.length));
            break;
        }
        case PROC_DIGEST: {
            TestProgramTypes.Opaque data = new TestProgramTypes.Opaque();
            call.retrieveCall(data);
            call.reply(TestProgramTypes.Words.of(fnv1a(data.bytes)));
            break;
        }
        case PROC_WHOAMI:
            call.retrieveCall(XdrVoid.XDR_VOID);
            call.reply(credentialOf(auth));
            break;
        case PROC_SHORT: {
            TestProgramTypes.Words accepts = TestProgramTypes.Words.sized(1);
            call.retrieveCall(accepts);
            if (!(auth instanceof OncRpcServerAuthUnix)) {
                call.failAuthenticationFailed(OncRpcAuthStatus.ONCRPC_AUTH_TOOWEAK);
                return;
            }
            byte[] body = shortCredentials.issue(accepts.values[0]);
            ((OncRpcServerAuthUnix) auth).setShorthandVerifier(ShortCredentials.verifierBody(body));
            call.reply(XdrVoid.XDR_VOID);
            break;
        }
        case PROC_FAIL: {
            TestProgramTypes.Words args = TestProgramTypes.Words.sized(3);
            call.retrieveCall(args);
            fail(call, args.values[0], args.values[1], args.values[2]);
            break;
        }
        case PROC_WHERE: {
            call.retrieveCall(XdrVoid.XDR_VOID);
            TestProgramTypes.Where where = new TestProgramTypes.Where();
            where.version = version;
            where.netid = netid;
            where.address = UniversalAddress.addressText(call.peerAddress);
            where.port = call.peerPort;
            call.reply(where);
            break;
        }
        case PROC_TALLY: {
            TestProgramTypes.Words proc = TestProgramTypes.Words.sized(1);
            call.retrieveCall(proc);
            call.reply(TestProgramTypes.Words.of(tally(netid, call, proc.values[0])));
            break;
        }
        default:
            call.failProcedureUnavailable();
        }
    }

    /** FAIL's kinds: how the call is to be refused. */
    private static void fail(OncRpcCallInformation call, int kind, int a, int b)
            throws OncRpcException, IOException {
        switch (kind) {
        case 1: call.failSystemError(); break;
        case 2: call.failArgumentGarbage(); break;
        case 3: call.failAuthenticationFailed(a); break;
        case 4: call.failProcedureUnavailable(); break;
        case 5: call.failProgramUnavailable(); break;
        case 6: call.failProgramMismatch(a, b); break;
        case 7: call.failOncRpcVersionMismatch(); break;
        default: call.failArgumentGarbage(); break;
        }
    }

    private static TestProgramTypes.Credential credentialOf(OncRpcServerAuth auth) {
        TestProgramTypes.Credential c = new TestProgramTypes.Credential();
        c.flavor = auth.getAuthenticationType();
        if (auth instanceof OncRpcServerAuthUnix) {
            OncRpcServerAuthUnix unix = (OncRpcServerAuthUnix) auth;
            c.stamp = unix.stamp;
            c.machineName = unix.machinename;
            c.uid = unix.uid;
            c.gid = unix.gid;
            c.gids = unix.gids;
        } else if (auth instanceof OncRpcServerAuthShort) {
            c.shortBody = ((OncRpcServerAuthShort) auth).getShorthandCred();
        }
        return c;
    }

    /** The BLOB pattern: byte i is i modulo 251, so shifted or lost bytes show. */
    static byte[] pattern(int n) {
        byte[] b = new byte[n];
        for (int i = 0; i < n; i++) b[i] = (byte) (i % 251);
        return b;
    }

    /** 32-bit FNV-1a. */
    static int fnv1a(byte[] data) {
        int h = 0x811c9dc5;
        for (byte x : data) {
            h ^= (x & 0xff);
            h *= 0x01000193;
        }
        return h;
    }

    private static String peerKey(String netid, OncRpcCallInformation call, int procedure) {
        return netid + " " + call.peerAddress.getHostAddress() + " " + call.peerPort + " " + procedure;
    }

    private synchronized void count(String netid, OncRpcCallInformation call, int procedure) {
        tallies.merge(peerKey(netid, call, procedure), 1, Integer::sum);
    }

    private synchronized int tally(String netid, OncRpcCallInformation call, int procedure) {
        return tallies.getOrDefault(peerKey(netid, call, procedure), 0);
    }

    private static void sleep(int ms) {
        try {
            Thread.sleep(ms);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }
}
