// Remote Tea hands every call to one dispatcher without saying which
// transport carried it; each transport gets its own TransportTag so that the
// peers can log and answer per protocol and address family.
package norv.peers;

import java.io.IOException;
import java.net.Inet6Address;

import org.acplt.oncrpc.OncRpcException;
import org.acplt.oncrpc.server.OncRpcCallInformation;
import org.acplt.oncrpc.server.OncRpcDispatchable;

final class TransportTag implements OncRpcDispatchable {
    /** A dispatcher that is told the protocol ("tcp" or "udp") of each call. */
    interface Target {
        void dispatch(OncRpcCallInformation call, int program, int version, int procedure,
                      String protocol) throws OncRpcException, IOException;
    }

    private final Target target;
    private final String protocol;

    TransportTag(Target target, String protocol) {
        this.target = target;
        this.protocol = protocol;
    }

    public void dispatchOncRpcCall(OncRpcCallInformation call, int program, int version,
                                   int procedure) throws OncRpcException, IOException {
        target.dispatch(call, program, version, procedure, protocol);
    }

    /** The netid of a call: the protocol, with "6" for an IPv6 peer. */
    static String netid(OncRpcCallInformation call, String protocol) {
        return call.peerAddress instanceof Inet6Address ? protocol + "6" : protocol;
    }
}
