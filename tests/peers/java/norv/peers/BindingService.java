// The binding service on port 111: Remote Tea's portmapper (version 2) with
// rpcbind versions 3 and 4 added (SET, UNSET, GETADDR, DUMP, CALLIT and a
// few more), the version 2 CALLIT, switches that make it misbehave on
// purpose, and a log of the calls it received, for the lookup tests.
package norv.peers;

import java.io.IOException;
import java.net.Inet6Address;
import java.net.InetAddress;
import java.util.ArrayDeque;
import java.util.ArrayList;
import java.util.List;

import org.acplt.oncrpc.OncRpcException;
import org.acplt.oncrpc.OncRpcGetPortResult;
import org.acplt.oncrpc.OncRpcServerIdent;
import org.acplt.oncrpc.XdrBoolean;
import org.acplt.oncrpc.XdrVoid;
import org.acplt.oncrpc.apps.jportmap.PortmapAccess;
import org.acplt.oncrpc.apps.jportmap.jportmap;
import org.acplt.oncrpc.server.OncRpcCallInformation;
import org.acplt.oncrpc.server.OncRpcServerTransport;
import org.acplt.oncrpc.server.OncRpcTcpServerTransport;
import org.acplt.oncrpc.server.OncRpcUdpServerTransport;

final class BindingService extends jportmap implements TransportTag.Target {
    static final int PROGRAM = 100000;
    static final int PROC_NULL = 0, PROC_SET = 1, PROC_UNSET = 2, PROC_GETADDR = 3, PROC_DUMP = 4,
                     PROC_CALLIT = 5, PROC_GETTIME = 6, PROC_GETVERSADDR = 9;
    static final int PMAPPROC_GETPORT = 3;
    static final int LOG_LIMIT = 2000;

    private final RpcbRegistry registry;
    private final Object switchLock = new Object();
    private BinderSwitches switches;          // guarded by switchLock
    private final ArrayDeque<String> log = new ArrayDeque<>();  // guarded by itself

    /**
     * Binds port 111 (UDP and TCP) on each given address; an empty list binds
     * the dual-stack wildcard, which also receives broadcasts.
     */
    BindingService(List<InetAddress> bindAddresses, BinderSwitches initial) throws OncRpcException, IOException {
        super();
        // Remote Tea's constructor has bound the wildcard already; replace
        // those transports by ones that tell the dispatcher their protocol.
        close(transports);
        List<OncRpcServerTransport> list = new ArrayList<>();
        List<InetAddress> binds = bindAddresses.isEmpty() ? java.util.Collections.singletonList(null) : bindAddresses;
        for (InetAddress a : binds) {
            list.add(new OncRpcUdpServerTransport(new TransportTag(this, "udp"), a, 111, info, 32768));
            list.add(new OncRpcTcpServerTransport(new TransportTag(this, "tcp"), a, 111, info, 32768));
        }
        transports = list.toArray(new OncRpcServerTransport[0]);
        registry = new RpcbRegistry(servers);
        switches = initial;
    }

    void configure(BinderSwitches next) {
        synchronized (switchLock) {
            switches = next;
            switchLock.notifyAll();
        }
    }

    BinderSwitches current() {
        synchronized (switchLock) {
            return switches;
        }
    }

    List<String> calls() {
        synchronized (log) {
            return new ArrayList<>(log);
        }
    }

    void clearCalls() {
        synchronized (log) {
            log.clear();
        }
    }

    private void record(String netid, int version, int procedure, String details) {
        String line = netid + " v" + version + " p" + procedure + (details.isEmpty() ? "" : " " + details);
        synchronized (log) {
            if (log.size() == LOG_LIMIT) log.removeFirst();
            log.addLast(line);
        }
    }

    /**
     * Waits the configured delay before an answer. A change of the switches
     * ends the wait at once, so that a test that resets them is not held up
     * by calls still waiting under the old ones.
     */
    private void pause(BinderSwitches sw, int version) {
        long ms = sw.delayFor(version);
        if (ms <= 0) return;
        long deadline = System.currentTimeMillis() + ms;
        synchronized (switchLock) {
            while (switches == sw) {
                long left = deadline - System.currentTimeMillis();
                if (left <= 0) return;
                try {
                    switchLock.wait(left);
                } catch (InterruptedException e) {
                    Thread.currentThread().interrupt();
                    return;
                }
            }
        }
    }

    public void dispatch(OncRpcCallInformation call, int program, int version, int procedure,
                         String protocol) throws OncRpcException, IOException {
        String netid = TransportTag.netid(call, protocol);
        BinderSwitches sw = current();
        if (program != PROGRAM) {
            record(netid, version, procedure, "prog=" + Integer.toUnsignedString(program) + " refused");
            call.failProgramUnavailable();
            return;
        }
        BinderSwitches.Treatment treatment = sw.treatment(version);
        if (treatment != BinderSwitches.Treatment.SERVE) {
            record(netid, version, procedure, "refused");
            pause(sw, version);
            if (treatment == BinderSwitches.Treatment.MISMATCH) {
                call.failProgramMismatch(sw.lowestServed(), sw.highestServed());
            } else {
                call.failProgramUnavailable();
            }
            return;
        }
        if (version == 2) {
            dispatchPortmap(call, procedure, netid, sw);
        } else {
            dispatchRpcbind(call, version, procedure, netid, sw);
        }
    }

    private void dispatchPortmap(OncRpcCallInformation call, int procedure, String netid, BinderSwitches sw)
            throws OncRpcException, IOException {
        if (procedure == PMAPPROC_GETPORT) {
            OncRpcServerIdent ident = new OncRpcServerIdent();
            call.retrieveCall(ident);
            record(netid, 2, procedure, "prog=" + Integer.toUnsignedString(ident.program) + " vers="
                   + Integer.toUnsignedString(ident.version) + " prot=" + ident.protocol);
            pause(sw, 2);
            call.reply(PortmapAccess.getPort(this, ident));
        } else if (procedure == PROC_CALLIT) {
            RpcbTypes.RemoteCallArgs args = new RpcbTypes.RemoteCallArgs();
            call.retrieveCall(args);
            record(netid, 2, procedure, remoteCallText(args));
            pause(sw, 2);
            OncRpcGetPortResult port =
                PortmapAccess.getPort(this, new OncRpcServerIdent(args.program, args.version, 17, 0));
            if (port.port == 0) return;
            byte[] results = CallForwarder.forward(UniversalAddress.LOOPBACK4, port.port, args,
                                                   call.callMessage.auth);
            if (results != null) call.reply(new RpcbTypes.PmapCallResult(port.port, results));
        } else {
            record(netid, 2, procedure, "");
            pause(sw, 2);
            super.dispatchOncRpcCall(call, PROGRAM, 2, procedure);
        }
    }

    private void dispatchRpcbind(OncRpcCallInformation call, int version, int procedure, String netid,
                                 BinderSwitches sw) throws OncRpcException, IOException {
        InetAddress peer = call.peerAddress;
        switch (procedure) {
        case PROC_NULL:
            call.retrieveCall(XdrVoid.XDR_VOID);
            record(netid, version, procedure, "");
            pause(sw, version);
            call.reply(XdrVoid.XDR_VOID);
            break;
        case PROC_SET:
        case PROC_UNSET: {
            RpcbTypes.Rpcb r = new RpcbTypes.Rpcb();
            call.retrieveCall(r);
            record(netid, version, procedure, rpcbText(r));
            pause(sw, version);
            boolean done = peer.isLoopbackAddress() && (procedure == PROC_SET ? registry.set(r) : registry.unset(r));
            call.reply(new XdrBoolean(done));
            break;
        }
        case PROC_GETADDR:
        case PROC_GETVERSADDR: {
            if (procedure == PROC_GETVERSADDR && version != 4) {
                record(netid, version, procedure, "");
                call.failProcedureUnavailable();
                break;
            }
            RpcbTypes.Rpcb r = new RpcbTypes.Rpcb();
            call.retrieveCall(r);
            record(netid, version, procedure, rpcbText(r));
            pause(sw, version);
            String answer = sw.getaddrAnswer;
            if (answer == null) {
                answer = UniversalAddress.merge(
                    registry.lookup(r.program, r.version, r.netid, procedure == PROC_GETVERSADDR), peer);
            }
            call.reply(new TestProgramTypes.Text(answer));
            break;
        }
        case PROC_DUMP: {
            call.retrieveCall(XdrVoid.XDR_VOID);
            record(netid, version, procedure, "");
            pause(sw, version);
            List<RpcbTypes.Rpcb> entries = new ArrayList<>();
            for (RpcbTypes.Rpcb e : registry.dump()) {
                entries.add(new RpcbTypes.Rpcb(e.program, e.version, e.netid,
                                               UniversalAddress.merge(e.address, peer), e.owner));
            }
            call.reply(new RpcbTypes.RpcbList(entries));
            break;
        }
        case PROC_CALLIT: {
            RpcbTypes.RemoteCallArgs args = new RpcbTypes.RemoteCallArgs();
            call.retrieveCall(args);
            record(netid, version, procedure, remoteCallText(args));
            pause(sw, version);
            boolean ipv6 = peer instanceof Inet6Address;
            String uaddr = registry.lookup(args.program, args.version, ipv6 ? "udp6" : "udp", false);
            int port = uaddr.isEmpty() ? -1 : UniversalAddress.port(uaddr);
            if (port <= 0) return;
            byte[] results = CallForwarder.forward(ipv6 ? UniversalAddress.LOOPBACK6 : UniversalAddress.LOOPBACK4,
                                                   port, args, call.callMessage.auth);
            if (results != null) {
                call.reply(new RpcbTypes.RpcbCallResult(UniversalAddress.merge(uaddr, peer), results));
            }
            break;
        }
        case PROC_GETTIME:
            call.retrieveCall(XdrVoid.XDR_VOID);
            record(netid, version, procedure, "");
            pause(sw, version);
            call.reply(TestProgramTypes.Words.of((int) (System.currentTimeMillis() / 1000)));
            break;
        default:
            record(netid, version, procedure, "");
            call.failProcedureUnavailable();
        }
    }

    private static String rpcbText(RpcbTypes.Rpcb r) {
        return "prog=" + Integer.toUnsignedString(r.program) + " vers=" + Integer.toUnsignedString(r.version)
            + " netid=" + r.netid + " addr=" + r.address + " owner=" + r.owner;
    }

    private static String remoteCallText(RpcbTypes.RemoteCallArgs a) {
        return "prog=" + Integer.toUnsignedString(a.program) + " vers=" + Integer.toUnsignedString(a.version)
            + " proc=" + Integer.toUnsignedString(a.procedure) + " args=" + a.arguments.length;
    }
}
