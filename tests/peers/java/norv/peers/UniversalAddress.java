// Universal addresses ("h1.h2.h3.h4.p1.p2" for IPv4, "<ipv6 text>.p1.p2" for
// IPv6) and the choice of the local address that a binding service reports
// to a caller when a program registered a wildcard address.
package norv.peers;

import java.net.Inet4Address;
import java.net.Inet6Address;
import java.net.InetAddress;
import java.net.InterfaceAddress;
import java.net.NetworkInterface;
import java.net.SocketException;
import java.net.UnknownHostException;
import java.util.Collections;

final class UniversalAddress {
    static final InetAddress ANY4 = literal("0.0.0.0");
    static final InetAddress ANY6 = literal("::");
    static final InetAddress LOOPBACK4 = literal("127.0.0.1");
    static final InetAddress LOOPBACK6 = literal("::1");

    private UniversalAddress() {}

    static InetAddress literal(String text) {
        try {
            return InetAddress.getByName(text);
        } catch (UnknownHostException e) {
            throw new IllegalArgumentException(text, e);
        }
    }

    static String format(InetAddress address, int port) {
        return addressText(address) + "." + ((port >> 8) & 0xff) + "." + (port & 0xff);
    }

    /** Dotted quad for IPv4; RFC 5952 text (longest zero run as "::") for IPv6. */
    static String addressText(InetAddress address) {
        if (!(address instanceof Inet6Address)) return address.getHostAddress();
        byte[] b = address.getAddress();
        int[] groups = new int[8];
        for (int i = 0; i < 8; i++) groups[i] = ((b[2 * i] & 0xff) << 8) | (b[2 * i + 1] & 0xff);
        int bestStart = -1, bestLength = 1;
        for (int i = 0; i < 8;) {
            if (groups[i] != 0) { i++; continue; }
            int j = i;
            while (j < 8 && groups[j] == 0) j++;
            if (j - i > bestLength) { bestStart = i; bestLength = j - i; }
            i = j;
        }
        StringBuilder out = new StringBuilder();
        for (int i = 0; i < 8; i++) {
            if (i == bestStart) {
                out.append("::");
                i += bestLength - 1;
                continue;
            }
            if (out.length() > 0 && out.charAt(out.length() - 1) != ':') out.append(':');
            out.append(Integer.toHexString(groups[i]));
        }
        return out.toString();
    }

    /** The address part of a universal address, or null when it is not one. */
    static InetAddress host(String uaddr) {
        int[] cut = portCut(uaddr);
        if (cut == null) return null;
        String text = uaddr.substring(0, cut[0]);
        if (text.isEmpty() || !(text.indexOf(':') >= 0 || text.matches("[0-9.]+"))) return null;
        try {
            return InetAddress.getByName(text);
        } catch (UnknownHostException e) {
            return null;
        }
    }

    /** The port of a universal address, or -1. */
    static int port(String uaddr) {
        int[] cut = portCut(uaddr);
        return cut == null ? -1 : cut[1];
    }

    private static int[] portCut(String uaddr) {
        int last = uaddr.lastIndexOf('.');
        if (last <= 0) return null;
        int previous = uaddr.lastIndexOf('.', last - 1);
        if (previous <= 0) return null;
        try {
            int p1 = Integer.parseInt(uaddr.substring(previous + 1, last));
            int p2 = Integer.parseInt(uaddr.substring(last + 1));
            if (p1 < 0 || p1 > 255 || p2 < 0 || p2 > 255) return null;
            return new int[] {previous, (p1 << 8) | p2};
        } catch (NumberFormatException e) {
            return null;
        }
    }

    /**
     * A registered address as the caller is to see it: a wildcard host is
     * replaced by the local address of its family that faces the caller.
     */
    static String merge(String uaddr, InetAddress caller) {
        InetAddress host = host(uaddr);
        if (host == null || !host.isAnyLocalAddress()) return uaddr;
        return format(facing(caller, host instanceof Inet6Address), port(uaddr));
    }

    /**
     * The local address of the given family through which the caller reaches
     * this host: the loopback address for a loopback caller; else an address
     * on the interface that shares a subnet with the caller; else the first
     * non-loopback address of the family; else its loopback address.
     */
    static InetAddress facing(InetAddress caller, boolean ipv6) {
        InetAddress loopback = ipv6 ? LOOPBACK6 : LOOPBACK4;
        if (caller == null || caller.isLoopbackAddress()) return loopback;
        InetAddress firstOfFamily = null;
        try {
            for (NetworkInterface nif : Collections.list(NetworkInterface.getNetworkInterfaces())) {
                boolean sharesSubnet = false;
                InetAddress ofFamily = null;
                for (InterfaceAddress ia : nif.getInterfaceAddresses()) {
                    InetAddress a = ia.getAddress();
                    if (a.isLoopbackAddress() || a.isLinkLocalAddress()) continue;
                    if (sameSubnet(a, caller, ia.getNetworkPrefixLength())) sharesSubnet = true;
                    if ((a instanceof Inet6Address) == ipv6 && ofFamily == null) ofFamily = a;
                }
                if (ofFamily != null && firstOfFamily == null) firstOfFamily = ofFamily;
                if (sharesSubnet && ofFamily != null) return ofFamily;
            }
        } catch (SocketException e) {
            return loopback;
        }
        return firstOfFamily != null ? firstOfFamily : loopback;
    }

    private static boolean sameSubnet(InetAddress a, InetAddress b, int prefix) {
        if ((a instanceof Inet4Address) != (b instanceof Inet4Address)) return false;
        byte[] x = a.getAddress(), y = b.getAddress();
        for (int bit = 0; bit < prefix && bit < x.length * 8; bit++) {
            int mask = 0x80 >> (bit % 8);
            if ((x[bit / 8] & mask) != (y[bit / 8] & mask)) return false;
        }
        return true;
    }
}
