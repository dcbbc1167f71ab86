// The program server's side of rpcbind version 4: SET of a (program,
// version, netid, universal address) at the binding service of this host,
// for the netids that Remote Tea's own registration (version 2) cannot name.
package norv.peers;

import java.io.IOException;

import org.acplt.oncrpc.OncRpcException;
import org.acplt.oncrpc.OncRpcProtocols;
import org.acplt.oncrpc.OncRpcUdpClient;
import org.acplt.oncrpc.XdrBoolean;

final class RpcbClient {
    static final int RPCBPROG = 100000;
    static final int RPCBVERS4 = 4;
    static final int RPCBPROC_SET = 1;

    private RpcbClient() {}

    static void set(int program, int version, String netid, String uaddr)
            throws OncRpcException, IOException {
        OncRpcUdpClient client = new OncRpcUdpClient(UniversalAddress.LOOPBACK4, RPCBPROG, RPCBVERS4, 111,
                                                     OncRpcProtocols.ONCRPC_UDP);
        try {
            client.setTimeout(5000);
            XdrBoolean done = new XdrBoolean(false);
            client.call(RPCBPROC_SET, new RpcbTypes.Rpcb(program, version, netid, uaddr, "norv-peers"), done);
            if (!done.booleanValue()) {
                throw new OncRpcException("rpcbind refused SET of " + netid + " " + uaddr);
            }
        } finally {
            client.close();
        }
    }
}
