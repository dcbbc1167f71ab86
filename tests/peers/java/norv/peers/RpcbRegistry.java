// The registrations that rpcbind versions 3 and 4 see: their own (netid,
// universal address) entries, plus the version 2 mappings that Remote Tea's
// portmapper keeps, which appear as "tcp" and "udp" entries.
package norv.peers;

import java.util.ArrayList;
import java.util.List;
import java.util.Vector;

import org.acplt.oncrpc.OncRpcServerIdent;

final class RpcbRegistry {
    private final List<RpcbTypes.Rpcb> entries = new ArrayList<>();
    private final Vector<?> portmapServers;  // Remote Tea's version 2 table (OncRpcServerIdent)

    RpcbRegistry(Vector<?> portmapServers) {
        this.portmapServers = portmapServers;
        for (int version = 3; version <= 4; version++) {
            add(new RpcbTypes.Rpcb(100000, version, "tcp", "0.0.0.0.0.111", "superuser"));
            add(new RpcbTypes.Rpcb(100000, version, "udp", "0.0.0.0.0.111", "superuser"));
            add(new RpcbTypes.Rpcb(100000, version, "tcp6", "::.0.111", "superuser"));
            add(new RpcbTypes.Rpcb(100000, version, "udp6", "::.0.111", "superuser"));
        }
    }

    private synchronized void add(RpcbTypes.Rpcb r) { entries.add(r); }

    /** SET: false when the triple is taken or the program is rpcbind's own. */
    synchronized boolean set(RpcbTypes.Rpcb r) {
        if (r.program == 100000 || r.netid.isEmpty() || UniversalAddress.port(r.address) < 0) return false;
        for (RpcbTypes.Rpcb e : entries) {
            if (e.program == r.program && e.version == r.version && e.netid.equals(r.netid)) return false;
        }
        entries.add(new RpcbTypes.Rpcb(r.program, r.version, r.netid, r.address, r.owner));
        return true;
    }

    /** UNSET: every entry of (program, version) with the netid, or with any netid when it is empty. */
    synchronized boolean unset(RpcbTypes.Rpcb r) {
        if (r.program == 100000) return false;
        boolean any = entries.removeIf(e -> e.program == r.program && e.version == r.version
                                            && (r.netid.isEmpty() || e.netid.equals(r.netid)));
        synchronized (portmapServers) {
            any |= portmapServers.removeIf(o -> {
                OncRpcServerIdent s = (OncRpcServerIdent) o;
                String netid = netidOf(s.protocol);
                return s.program == r.program && s.version == r.version && netid != null
                    && (r.netid.isEmpty() || netid.equals(r.netid));
            });
        }
        return any;
    }

    /**
     * GETADDR: the registered universal address of (program, version, netid),
     * or "" when there is none. Like Remote Tea's GETPORT, GETADDR falls back
     * to another version of the same program; GETVERSADDR (exact) does not.
     */
    synchronized String lookup(int program, int version, String netid, boolean exact) {
        String found = find(program, version, netid, true);
        if (found == null && !exact) found = find(program, version, netid, false);
        return found == null ? "" : found;
    }

    private String find(int program, int version, String netid, boolean sameVersion) {
        for (RpcbTypes.Rpcb e : entries) {
            if (e.program == program && (!sameVersion || e.version == version) && e.netid.equals(netid)) {
                return e.address;
            }
        }
        synchronized (portmapServers) {
            for (Object o : portmapServers) {
                OncRpcServerIdent s = (OncRpcServerIdent) o;
                if (s.program == program && (!sameVersion || s.version == version)
                    && netid.equals(netidOf(s.protocol))) {
                    return UniversalAddress.format(UniversalAddress.ANY4, s.port);
                }
            }
        }
        return null;
    }

    /** DUMP: own entries first, then the version 2 mappings they do not repeat. */
    synchronized List<RpcbTypes.Rpcb> dump() {
        List<RpcbTypes.Rpcb> out = new ArrayList<>(entries);
        synchronized (portmapServers) {
            for (Object o : portmapServers) {
                OncRpcServerIdent s = (OncRpcServerIdent) o;
                String netid = netidOf(s.protocol);
                if (netid == null || s.program == 100000) continue;
                boolean repeated = false;
                for (RpcbTypes.Rpcb e : entries) {
                    repeated |= e.program == s.program && e.version == s.version && e.netid.equals(netid);
                }
                if (!repeated) {
                    out.add(new RpcbTypes.Rpcb(s.program, s.version, netid,
                                               UniversalAddress.format(UniversalAddress.ANY4, s.port), "unknown"));
                }
            }
        }
        return out;
    }

    private static String netidOf(int protocol) {
        return protocol == 6 ? "tcp" : protocol == 17 ? "udp" : null;
    }
}
