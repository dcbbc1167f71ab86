// The rpcbind records of versions 3 and 4 (RFC 1833) and the remote-call
// records of both protocols, in XDR through Remote Tea's streams.
package norv.peers;

import java.io.IOException;
import java.util.List;

import org.acplt.oncrpc.OncRpcException;
import org.acplt.oncrpc.XdrAble;
import org.acplt.oncrpc.XdrDecodingStream;
import org.acplt.oncrpc.XdrEncodingStream;

final class RpcbTypes {
    private RpcbTypes() {}

    /** rpcb: program, version, netid, universal address, owner. */
    static final class Rpcb implements XdrAble {
        int program;
        int version;
        String netid = "";
        String address = "";
        String owner = "";

        Rpcb() {}

        Rpcb(int program, int version, String netid, String address, String owner) {
            this.program = program;
            this.version = version;
            this.netid = netid;
            this.address = address;
            this.owner = owner;
        }

        public void xdrEncode(XdrEncodingStream xdr) throws OncRpcException, IOException {
            xdr.xdrEncodeInt(program);
            xdr.xdrEncodeInt(version);
            xdr.xdrEncodeString(netid);
            xdr.xdrEncodeString(address);
            xdr.xdrEncodeString(owner);
        }

        public void xdrDecode(XdrDecodingStream xdr) throws OncRpcException, IOException {
            program = xdr.xdrDecodeInt();
            version = xdr.xdrDecodeInt();
            netid = xdr.xdrDecodeString();
            address = xdr.xdrDecodeString();
            owner = xdr.xdrDecodeString();
        }
    }

    /** rpcblist: an optional-data list of rpcb entries (the DUMP result). */
    static final class RpcbList implements XdrAble {
        final List<Rpcb> entries;

        RpcbList(List<Rpcb> entries) { this.entries = entries; }

        public void xdrEncode(XdrEncodingStream xdr) throws OncRpcException, IOException {
            for (Rpcb r : entries) {
                xdr.xdrEncodeBoolean(true);
                r.xdrEncode(xdr);
            }
            xdr.xdrEncodeBoolean(false);
        }

        public void xdrDecode(XdrDecodingStream xdr) throws OncRpcException, IOException {
            throw new OncRpcException(OncRpcException.RPC_CANTDECODEARGS);
        }
    }

    /** call_args (v2) and rpcb_rmtcallargs (v3/v4): program, version, procedure, opaque arguments. */
    static final class RemoteCallArgs implements XdrAble {
        int program;
        int version;
        int procedure;
        byte[] arguments;

        public void xdrEncode(XdrEncodingStream xdr) throws OncRpcException, IOException {
            throw new OncRpcException(OncRpcException.RPC_CANTENCODEARGS);
        }

        public void xdrDecode(XdrDecodingStream xdr) throws OncRpcException, IOException {
            program = xdr.xdrDecodeInt();
            version = xdr.xdrDecodeInt();
            procedure = xdr.xdrDecodeInt();
            arguments = xdr.xdrDecodeDynamicOpaque();
        }
    }

    /** call_result (v2): the program's port and the opaque results. */
    static final class PmapCallResult implements XdrAble {
        final int port;
        final byte[] results;

        PmapCallResult(int port, byte[] results) {
            this.port = port;
            this.results = results;
        }

        public void xdrEncode(XdrEncodingStream xdr) throws OncRpcException, IOException {
            xdr.xdrEncodeInt(port);
            xdr.xdrEncodeDynamicOpaque(results);
        }

        public void xdrDecode(XdrDecodingStream xdr) throws OncRpcException, IOException {
            throw new OncRpcException(OncRpcException.RPC_CANTDECODEARGS);
        }
    }

    /** rpcb_rmtcallres (v3/v4): the program's universal address and the opaque results. */
    static final class RpcbCallResult implements XdrAble {
        final String address;
        final byte[] results;

        RpcbCallResult(String address, byte[] results) {
            this.address = address;
            this.results = results;
        }

        public void xdrEncode(XdrEncodingStream xdr) throws OncRpcException, IOException {
            xdr.xdrEncodeString(address);
            xdr.xdrEncodeDynamicOpaque(results);
        }

        public void xdrDecode(XdrDecodingStream xdr) throws OncRpcException, IOException {
            throw new OncRpcException(OncRpcException.RPC_CANTDECODEARGS);
        }
    }
}
