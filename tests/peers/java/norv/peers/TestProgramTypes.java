// Argument and result records of the test program, in XDR through Remote
// Tea's streams. The wire layouts are listed in tests/peers/README.md; the
// C++ tests encode the same layouts by hand.
package norv.peers;

import java.io.IOException;

import org.acplt.oncrpc.OncRpcException;
import org.acplt.oncrpc.XdrAble;
import org.acplt.oncrpc.XdrDecodingStream;
import org.acplt.oncrpc.XdrEncodingStream;

final class TestProgramTypes {
    private TestProgramTypes() {}

    /** A list of 32-bit words, decoded or encoded one after the other. */
    static final class Words implements XdrAble {
        final int[] values;

        private Words(int[] values) { this.values = values; }

        /** Room for `count` words to decode. */
        static Words sized(int count) { return new Words(new int[count]); }

        /** The given words, to encode. */
        static Words of(int... values) { return new Words(values); }

        public void xdrEncode(XdrEncodingStream xdr) throws OncRpcException, IOException {
            for (int v : values) xdr.xdrEncodeInt(v);
        }

        public void xdrDecode(XdrDecodingStream xdr) throws OncRpcException, IOException {
            for (int i = 0; i < values.length; i++) values[i] = xdr.xdrDecodeInt();
        }
    }

    /** A variable-length opaque, used both as an argument and as a result. */
    static final class Opaque implements XdrAble {
        byte[] bytes;

        Opaque() {}

        Opaque(byte[] bytes) { this.bytes = bytes; }

        public void xdrEncode(XdrEncodingStream xdr) throws OncRpcException, IOException {
            xdr.xdrEncodeDynamicOpaque(bytes);
        }

        public void xdrDecode(XdrDecodingStream xdr) throws OncRpcException, IOException {
            bytes = xdr.xdrDecodeDynamicOpaque();
        }
    }

    /** An XDR string. */
    static final class Text implements XdrAble {
        String value;

        Text() {}

        Text(String value) { this.value = value; }

        public void xdrEncode(XdrEncodingStream xdr) throws OncRpcException, IOException {
            xdr.xdrEncodeString(value);
        }

        public void xdrDecode(XdrDecodingStream xdr) throws OncRpcException, IOException {
            value = xdr.xdrDecodeString();
        }
    }

    /**
     * The credential a call carried: a union on the flavour. AUTH_SYS (1)
     * carries its stamp, machine name, uid, gid and groups; AUTH_SHORT (2)
     * the short-hand body; every other flavour nothing.
     */
    static final class Credential implements XdrAble {
        int flavor;
        int stamp;
        String machineName = "";
        int uid;
        int gid;
        int[] gids = new int[0];
        byte[] shortBody = new byte[0];

        public void xdrEncode(XdrEncodingStream xdr) throws OncRpcException, IOException {
            xdr.xdrEncodeInt(flavor);
            if (flavor == 1) {
                xdr.xdrEncodeInt(stamp);
                xdr.xdrEncodeString(machineName);
                xdr.xdrEncodeInt(uid);
                xdr.xdrEncodeInt(gid);
                xdr.xdrEncodeIntVector(gids);
            } else if (flavor == 2) {
                xdr.xdrEncodeDynamicOpaque(shortBody);
            }
        }

        public void xdrDecode(XdrDecodingStream xdr) throws OncRpcException, IOException {
            throw new OncRpcException(OncRpcException.RPC_CANTDECODEARGS);
        }
    }

    /** Where a call came from: the version called, netid, peer address and port. */
    static final class Where implements XdrAble {
        int version;
        String netid;
        String address;
        int port;

        public void xdrEncode(XdrEncodingStream xdr) throws OncRpcException, IOException {
            xdr.xdrEncodeInt(version);
            xdr.xdrEncodeString(netid);
            xdr.xdrEncodeString(address);
            xdr.xdrEncodeInt(port);
        }

        public void xdrDecode(XdrDecodingStream xdr) throws OncRpcException, IOException {
            throw new OncRpcException(OncRpcException.RPC_CANTDECODEARGS);
        }
    }
}
