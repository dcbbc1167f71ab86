// Forwards a remote call (PMAPPROC_CALLIT, RPCBPROC_CALLIT) over UDP to a
// program registered on this host, with the caller's credential, and hands
// back the results only when the program accepted the call with SUCCESS.
package norv.peers;

import java.io.ByteArrayOutputStream;
import java.io.DataOutputStream;
import java.io.IOException;
import java.net.DatagramPacket;
import java.net.DatagramSocket;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.net.SocketTimeoutException;
import java.nio.ByteBuffer;
import java.nio.charset.StandardCharsets;
import java.util.concurrent.ThreadLocalRandom;

import org.acplt.oncrpc.server.OncRpcServerAuth;
import org.acplt.oncrpc.server.OncRpcServerAuthShort;
import org.acplt.oncrpc.server.OncRpcServerAuthUnix;

final class CallForwarder {
    static final int WAIT_MS = 3000;

    private CallForwarder() {}

    /** The results of the forwarded call, or null when it failed or went unanswered. */
    static byte[] forward(InetAddress host, int port, RpcbTypes.RemoteCallArgs call, OncRpcServerAuth auth) {
        int xid = ThreadLocalRandom.current().nextInt();
        try (DatagramSocket socket = new DatagramSocket()) {
            byte[] request = encodeCall(xid, call, auth);
            socket.setSoTimeout(WAIT_MS);
            socket.send(new DatagramPacket(request, request.length, new InetSocketAddress(host, port)));
            long deadline = System.currentTimeMillis() + WAIT_MS;
            byte[] buffer = new byte[65536];
            while (System.currentTimeMillis() < deadline) {
                DatagramPacket reply = new DatagramPacket(buffer, buffer.length);
                try {
                    socket.receive(reply);
                } catch (SocketTimeoutException e) {
                    return null;
                }
                byte[] results = acceptedResults(ByteBuffer.wrap(buffer, 0, reply.getLength()), xid);
                if (results != null) return results;
            }
        } catch (IOException e) {
            return null;
        }
        return null;
    }

    private static byte[] encodeCall(int xid, RpcbTypes.RemoteCallArgs call, OncRpcServerAuth auth)
            throws IOException {
        ByteArrayOutputStream bytes = new ByteArrayOutputStream();
        DataOutputStream out = new DataOutputStream(bytes);
        out.writeInt(xid);
        out.writeInt(0);  // CALL
        out.writeInt(2);  // RPC version
        out.writeInt(call.program);
        out.writeInt(call.version);
        out.writeInt(call.procedure);
        writeCredential(out, auth);
        out.writeInt(0);  // verifier AUTH_NONE
        out.writeInt(0);
        out.write(call.arguments);
        return bytes.toByteArray();
    }

    private static void writeCredential(DataOutputStream out, OncRpcServerAuth auth) throws IOException {
        if (auth instanceof OncRpcServerAuthUnix) {
            OncRpcServerAuthUnix unix = (OncRpcServerAuthUnix) auth;
            ByteArrayOutputStream body = new ByteArrayOutputStream();
            DataOutputStream b = new DataOutputStream(body);
            b.writeInt(unix.stamp);
            writeOpaque(b, unix.machinename.getBytes(StandardCharsets.ISO_8859_1));
            b.writeInt(unix.uid);
            b.writeInt(unix.gid);
            b.writeInt(unix.gids.length);
            for (int g : unix.gids) b.writeInt(g);
            out.writeInt(1);
            writeOpaque(out, body.toByteArray());
        } else if (auth instanceof OncRpcServerAuthShort) {
            out.writeInt(2);
            writeOpaque(out, ((OncRpcServerAuthShort) auth).getShorthandCred());
        } else {
            out.writeInt(0);
            out.writeInt(0);
        }
    }

    private static void writeOpaque(DataOutputStream out, byte[] data) throws IOException {
        out.writeInt(data.length);
        out.write(data);
        for (int pad = (4 - data.length % 4) % 4; pad > 0; pad--) out.write(0);
    }

    /** The results of an accepted SUCCESS reply with this xid, or null. */
    private static byte[] acceptedResults(ByteBuffer in, int xid) {
        try {
            if (in.getInt() != xid || in.getInt() != 1 /* REPLY */ || in.getInt() != 0 /* MSG_ACCEPTED */) {
                return null;
            }
            in.getInt();  // verifier flavour
            int length = in.getInt();
            if (length < 0 || length > in.remaining()) return null;
            in.position(in.position() + ((length + 3) & ~3));
            if (in.getInt() != 0 /* SUCCESS */) return null;
            byte[] results = new byte[in.remaining()];
            in.get(results);
            return results;
        } catch (RuntimeException e) {
            return null;
        }
    }
}
