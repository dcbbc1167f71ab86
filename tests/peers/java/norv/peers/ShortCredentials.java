// The short-hand credentials that the test program hands out with its SHORT
// procedure. Each is accepted a given number of times and then rejected, so
// that a client has to fall back to its full credential.
package norv.peers;

import java.nio.ByteBuffer;
import java.util.HashMap;
import java.util.Map;
import java.util.concurrent.atomic.AtomicLong;

final class ShortCredentials {
    private final Map<ByteBuffer, Integer> acceptsLeft = new HashMap<>();
    private final AtomicLong counter = new AtomicLong(0x4e56000000000000L);

    /** Issues a new 8-byte short-hand body that will be accepted `accepts` times. */
    synchronized byte[] issue(int accepts) {
        byte[] body = ByteBuffer.allocate(8).putLong(counter.incrementAndGet()).array();
        acceptsLeft.put(ByteBuffer.wrap(body.clone()), Math.max(accepts, 0));
        return body;
    }

    /**
     * Whether a call with this short-hand body is to be served. A body whose
     * accepts are used up is forgotten, so it is rejected from then on, like
     * a body the server never issued.
     */
    synchronized boolean accept(byte[] body) {
        ByteBuffer key = ByteBuffer.wrap(body == null ? new byte[0] : body);
        Integer left = acceptsLeft.get(key);
        if (left == null) return false;
        if (left == 0) {
            acceptsLeft.remove(key);
            return false;
        }
        acceptsLeft.put(key, left - 1);
        return true;
    }

    /** The AUTH_SHORT verifier body: an opaque_auth of flavour 2 holding `body`. */
    static byte[] verifierBody(byte[] body) {
        int padded = (body.length + 3) & ~3;
        ByteBuffer out = ByteBuffer.allocate(8 + padded);
        out.putInt(2).putInt(body.length).put(body);
        return out.array();
    }
}
