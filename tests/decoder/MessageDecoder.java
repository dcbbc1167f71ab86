// Decodes the messages that the library's message writer prints ("name hex"
// per line) with the Java ONC RPC implementation and checks every decoded
// field against the values the writer put in. Exit status 0 when all pass.
import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.util.Arrays;
import java.util.HashMap;
import java.util.HexFormat;
import java.util.Map;

import org.acplt.oncrpc.OncRpcClientAuthNone;
import org.acplt.oncrpc.OncRpcClientReplyMessage;
import org.acplt.oncrpc.OncRpcException;
import org.acplt.oncrpc.XdrBufferDecodingStream;
import org.acplt.oncrpc.server.OncRpcServerAuthNone;
import org.acplt.oncrpc.server.OncRpcServerAuthUnix;
import org.acplt.oncrpc.server.OncRpcServerCallMessage;

public final class MessageDecoder {
    // The values the writer encodes.
    static final int CALL_XID = 0x12345678;
    static final int CALL_PROG = 100003;
    static final int CALL_VERS = 3;
    static final int CALL_PROC = 7;
    static final int ARGUMENT = 0xCAFEBABE;
    static final int REPLY_XID = 0x0A0B0C0D;
    static final int RESULT = 0xDEADBEEF;

    static int failures = 0;

    static void check(String name, String what, long actual, long expected) {
        if (actual != expected) {
            System.out.printf("FAIL %s: %s is %d, expected %d%n", name, what, actual, expected);
            failures++;
        }
    }

    static void checkTrue(String name, String what, boolean condition) {
        if (!condition) {
            System.out.printf("FAIL %s: %s%n", name, what);
            failures++;
        }
    }

    static XdrBufferDecodingStream open(byte[] data) throws Exception {
        XdrBufferDecodingStream stream = new XdrBufferDecodingStream(data, data.length);
        stream.beginDecoding();
        return stream;
    }

    // Nothing may follow what the decoder expects.
    static void checkExhausted(String name, XdrBufferDecodingStream stream) throws Exception {
        try {
            stream.xdrDecodeInt();
            checkTrue(name, "bytes left after the message", false);
        } catch (OncRpcException expected) {
            // The end of the data.
        }
    }

    static void decodeCall(String name, byte[] data, boolean unix) throws Exception {
        XdrBufferDecodingStream stream = open(data);
        OncRpcServerCallMessage call = new OncRpcServerCallMessage();
        call.xdrDecode(stream);
        check(name, "xid", call.messageId, CALL_XID);
        check(name, "message type", call.messageType, 0);
        check(name, "rpc version", call.oncRpcVersion, 2);
        check(name, "program", call.program, CALL_PROG);
        check(name, "version", call.version, CALL_VERS);
        check(name, "procedure", call.procedure, CALL_PROC);
        if (unix) {
            checkTrue(name, "AUTH_SYS credential", call.auth instanceof OncRpcServerAuthUnix);
            if (call.auth instanceof OncRpcServerAuthUnix) {
                OncRpcServerAuthUnix cred = (OncRpcServerAuthUnix) call.auth;
                long now = System.currentTimeMillis() / 1000;
                long stamp = cred.stamp & 0xFFFFFFFFL;
                checkTrue(name, "stamp " + stamp + " near " + now, Math.abs(stamp - (now & 0xFFFFFFFFL)) < 3600);
                checkTrue(name, "machine name " + cred.machinename, "decoder-host".equals(cred.machinename));
                check(name, "uid", cred.uid, 1000);
                check(name, "gid", cred.gid, 100);
                checkTrue(name, "groups " + Arrays.toString(cred.gids),
                          Arrays.equals(cred.gids, new int[] {10, 20, 30}));
            }
        } else {
            checkTrue(name, "AUTH_NONE credential", call.auth instanceof OncRpcServerAuthNone);
        }
        check(name, "argument", stream.xdrDecodeInt(), ARGUMENT);
        checkExhausted(name, stream);
    }

    static OncRpcClientReplyMessage decodeReply(String name, byte[] data, XdrBufferDecodingStream[] left)
        throws Exception {
        XdrBufferDecodingStream stream = open(data);
        OncRpcClientReplyMessage reply = new OncRpcClientReplyMessage(OncRpcClientAuthNone.AUTH_NONE);
        reply.xdrDecode(stream);
        check(name, "xid", reply.messageId, REPLY_XID);
        check(name, "message type", reply.messageType, 1);
        left[0] = stream;
        return reply;
    }

    static void decodeAccepted(String name, byte[] data, int acceptStatus, int low, int high)
        throws Exception {
        XdrBufferDecodingStream[] stream = new XdrBufferDecodingStream[1];
        OncRpcClientReplyMessage reply = decodeReply(name, data, stream);
        check(name, "reply status", reply.replyStatus, 0);
        check(name, "accept status", reply.acceptStatus, acceptStatus);
        if (acceptStatus == 0) {
            check(name, "result", stream[0].xdrDecodeInt(), RESULT);
        }
        if (acceptStatus == 2) {
            check(name, "low version", reply.lowVersion, low);
            check(name, "high version", reply.highVersion, high);
        }
        checkExhausted(name, stream[0]);
    }

    static void decodeDenied(String name, byte[] data, int rejectStatus, int first, int second)
        throws Exception {
        XdrBufferDecodingStream[] stream = new XdrBufferDecodingStream[1];
        OncRpcClientReplyMessage reply = decodeReply(name, data, stream);
        check(name, "reply status", reply.replyStatus, 1);
        check(name, "reject status", reply.rejectStatus, rejectStatus);
        if (rejectStatus == 0) {
            check(name, "low version", reply.lowVersion, first);
            check(name, "high version", reply.highVersion, second);
        } else {
            check(name, "auth status", reply.authStatus, first);
        }
        checkExhausted(name, stream[0]);
    }

    public static void main(String[] args) throws Exception {
        Process writer = new ProcessBuilder(args[0]).redirectError(ProcessBuilder.Redirect.INHERIT).start();
        Map<String, byte[]> messages = new HashMap<>();
        try (BufferedReader lines = new BufferedReader(new InputStreamReader(writer.getInputStream()))) {
            String line;
            while ((line = lines.readLine()) != null) {
                String[] parts = line.trim().split(" ");
                messages.put(parts[0], HexFormat.of().parseHex(parts[1]));
            }
        }
        checkTrue("writer", "exit status 0", writer.waitFor() == 0);

        String[] expected = {
            "call_sys_inline", "call_sys_general", "call_sys_marshalled", "call_none_marshalled",
            "reply_success", "reply_prog_unavail", "reply_prog_mismatch", "reply_proc_unavail",
            "reply_garbage_args", "reply_system_err", "reply_rpc_mismatch", "reply_auth_tooweak",
            "reply_auth_badcred",
        };
        for (String name : expected) {
            if (!messages.containsKey(name)) {
                checkTrue(name, "missing from the writer's output", false);
                continue;
            }
            byte[] data = messages.get(name);
            try {
                switch (name) {
                case "call_sys_inline", "call_sys_general", "call_sys_marshalled" -> decodeCall(name, data, true);
                case "call_none_marshalled" -> decodeCall(name, data, false);
                case "reply_success" -> decodeAccepted(name, data, 0, 0, 0);
                case "reply_prog_unavail" -> decodeAccepted(name, data, 1, 0, 0);
                case "reply_prog_mismatch" -> decodeAccepted(name, data, 2, 2, 4);
                case "reply_proc_unavail" -> decodeAccepted(name, data, 3, 0, 0);
                case "reply_garbage_args" -> decodeAccepted(name, data, 4, 0, 0);
                case "reply_system_err" -> decodeAccepted(name, data, 5, 0, 0);
                case "reply_rpc_mismatch" -> decodeDenied(name, data, 0, 2, 2);
                case "reply_auth_tooweak" -> decodeDenied(name, data, 1, 5, 0);
                case "reply_auth_badcred" -> decodeDenied(name, data, 1, 1, 0);
                default -> throw new IllegalStateException(name);
                }
                System.out.printf("checked %s (%d bytes)%n", name, data.length);
            } catch (Exception e) {
                System.out.printf("FAIL %s: %s%n", name, e);
                failures++;
            }
        }
        // The inline and per-field encodings of one call are the same bytes.
        checkTrue("call_sys_general", "differs from call_sys_inline",
                  Arrays.equals(messages.get("call_sys_inline"), messages.get("call_sys_general")));
        System.out.println(failures == 0 ? "all messages decoded" : failures + " failures");
        System.exit(failures == 0 ? 0 : 1);
    }
}
