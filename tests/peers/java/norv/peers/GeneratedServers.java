// Starts the servers that Remote Tea's interface compiler generated from the
// definitions in tests/norvgen/defs (every construct, MOUNT v3, NFS v3), each
// on one port for TCP and UDP, IPv4 and IPv6, registered with the binding
// service like the test program.
package norv.peers;

import java.io.IOException;

import org.acplt.oncrpc.OncRpcException;
import org.acplt.oncrpc.server.OncRpcServerStub;
import org.acplt.oncrpc.server.OncRpcServerTransport;

final class GeneratedServers {
    static final int EVERY_PORT = 7221;
    static final int MOUNT_PORT = 7222;
    static final int NFS_PORT = 7223;

    private GeneratedServers() {}

    static void startAll() throws OncRpcException, IOException {
        start(new EveryServer(EVERY_PORT), norv.peers.gen.every.every.EVERY_PROG, new int[] {1, 2}, EVERY_PORT);
        start(new MountServer(MOUNT_PORT), norv.peers.gen.mount3.mount3.MOUNT_PROGRAM, new int[] {3}, MOUNT_PORT);
        start(new NfsServer(NFS_PORT), norv.peers.gen.nfs3.nfs3.NFS_PROGRAM, new int[] {3}, NFS_PORT);
    }

    private static void start(OncRpcServerStub server, int program, int[] versions, int port)
            throws OncRpcException, IOException {
        for (OncRpcServerTransport t : server.transports) t.listen();
        server.register(server.transports);
        for (int version : versions) {
            RpcbClient.set(program, version, "tcp6", UniversalAddress.format(UniversalAddress.ANY6, port));
            RpcbClient.set(program, version, "udp6", UniversalAddress.format(UniversalAddress.ANY6, port));
        }
    }
}
