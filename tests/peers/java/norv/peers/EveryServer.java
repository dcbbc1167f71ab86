// The server of the every-construct definition (tests/norvgen/defs/every.x),
// on the stub that jrpcgen generated from it. Version 1 echoes, reverses,
// stores and picks values of every kind; version 2 counts calls and mirrors
// trees. Callers find the wire layouts in the definition.
package norv.peers;

import java.io.IOException;
import java.util.concurrent.atomic.AtomicLong;

import org.acplt.oncrpc.OncRpcException;
import org.acplt.oncrpc.XdrVoid;
import org.acplt.oncrpc.server.OncRpcCallInformation;

import norv.peers.gen.every.colour;
import norv.peers.gen.every.entry;
import norv.peers.gen.every.everyServerStub;
import norv.peers.gen.every.list;
import norv.peers.gen.every.everything;
import norv.peers.gen.every.result;
import norv.peers.gen.every.tree;

final class EveryServer extends everyServerStub {
    private final AtomicLong calls = new AtomicLong();
    private everything stored;  // the last STORE's argument

    EveryServer(int port) throws OncRpcException, IOException {
        super(port);
    }

    @Override
    public void dispatchOncRpcCall(OncRpcCallInformation call, int program, int version, int procedure)
            throws OncRpcException, IOException {
        calls.incrementAndGet();
        // FETCH before any STORE has nothing to answer with.
        if (version == 1 && procedure == 4 && fetch() == null) {
            call.retrieveCall(XdrVoid.XDR_VOID);
            call.failSystemError();
            return;
        }
        super.dispatchOncRpcCall(call, program, version, procedure);
    }

    public void EVERY_NULL_1() {}

    public everything ECHO_RECORD_1(everything argument) {
        return argument;
    }

    /** The list in reverse order, without recursion. */
    public list REVERSE_1(list argument) {
        entry reversed = null;
        for (entry e = argument.value; e != null;) {
            entry next = e.next;
            e.next = reversed;
            reversed = e;
            e = next;
        }
        return new list(reversed);
    }

    public synchronized void STORE_1(everything argument) {
        stored = argument;
    }

    private synchronized everything fetch() {
        return stored;
    }

    public everything FETCH_1() {
        return fetch();
    }

    /**
     * A result of the colour's arm: RED, GREEN and DARK give the value
     * 100 times the colour, BLUE the message "blue", PALE nothing, any other
     * colour the opaque bytes 1, 2, 3.
     */
    public result PICK_1(int c) {
        result r = new result();
        r.c = c;
        switch (c) {
        case colour.RED:
        case colour.GREEN:
        case colour.DARK:
            r.value = c * 100;
            break;
        case colour.BLUE:
            r.message = "blue";
            break;
        case colour.PALE:
            break;
        default:
            r.other = new byte[] {1, 2, 3};
        }
        return r;
    }

    public void EVERY_NULL2_2() {}

    /** Calls this server received, of every version, this one included. */
    public long CALLS_2() {
        return calls.get();
    }

    /** The tree with left and right swapped at every node. */
    public tree MIRROR_2(tree root) {
        mirror(root);
        return root;
    }

    private static void mirror(tree node) {
        for (; node != null; node = node.left) {
            tree left = node.left;
            node.left = node.right;
            node.right = left;
            mirror(node.right);
        }
    }
}
