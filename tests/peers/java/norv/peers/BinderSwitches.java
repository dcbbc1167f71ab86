// The switches of the binding service that the lookup tests use to make it
// answer as a differently built or broken rpcbind would. They are given on
// the command line and replaced at run time through the control channel.
package norv.peers;

import java.util.ArrayList;
import java.util.List;
import java.util.TreeSet;

final class BinderSwitches {
    /** How the service treats a call of program 100000 at one version. */
    enum Treatment { SERVE, MISMATCH, PROG_UNAVAIL }

    final boolean v2;
    final boolean v3;
    final boolean v4;
    final int lowVersion;        // versions below it are not served; 0 = no limit
    final String getaddrAnswer;  // fixed GETADDR answer, or null for the real one
    final int delayMs;           // wait before every answer
    final TreeSet<Integer> delayVersions;  // versions whose calls wait delayMs
    final String text;           // the switches as given

    static final BinderSwitches DEFAULTS = parse(new ArrayList<>());

    private BinderSwitches(boolean v2, boolean v3, boolean v4, int lowVersion, String getaddrAnswer,
                           int delayMs, TreeSet<Integer> delayVersions, String text) {
        this.v2 = v2;
        this.v3 = v3;
        this.v4 = v4;
        this.lowVersion = lowVersion;
        this.getaddrAnswer = getaddrAnswer;
        this.delayMs = delayMs;
        this.delayVersions = delayVersions;
        this.text = text;
    }

    /** Parses switches; throws IllegalArgumentException naming the first bad one. */
    static BinderSwitches parse(List<String> args) {
        boolean v2 = true, v3 = true, v4 = true;
        int low = 0, delay = 0;
        String answer = null;
        TreeSet<Integer> delayVersions = new TreeSet<>(List.of(2, 3, 4));
        for (String a : args) {
            if (a.equals("--no-v2")) v2 = false;
            else if (a.equals("--no-v3")) v3 = false;
            else if (a.equals("--no-v4")) v4 = false;
            else if (a.equals("--no-v34")) v3 = v4 = false;
            else if (a.startsWith("--getaddr-answer=")) answer = a.substring("--getaddr-answer=".length());
            else if (a.startsWith("--low-version=")) low = number(a, "--low-version=", 0, 1000);
            else if (a.startsWith("--delay-ms=")) delay = number(a, "--delay-ms=", 0, 600_000);
            else if (a.startsWith("--delay-versions=")) {
                delayVersions = new TreeSet<>();
                for (String v : a.substring("--delay-versions=".length()).split(",")) {
                    delayVersions.add(number("--delay-versions=" + v, "--delay-versions=", 2, 4));
                }
            } else throw new IllegalArgumentException("unknown switch " + a);
        }
        return new BinderSwitches(v2, v3, v4, low, answer, delay, delayVersions, String.join(" ", args));
    }

    private static int number(String arg, String prefix, int min, int max) {
        try {
            int n = Integer.parseInt(arg.substring(prefix.length()));
            if (n < min || n > max) throw new NumberFormatException();
            return n;
        } catch (NumberFormatException e) {
            throw new IllegalArgumentException("bad value in " + arg);
        }
    }

    private boolean enabled(int version) {
        boolean on = (version == 2 && v2) || (version == 3 && v3) || (version == 4 && v4);
        return on && version >= lowVersion;
    }

    Treatment treatment(int version) {
        if (enabled(version)) return Treatment.SERVE;
        if (lowVersion > 4 || lowestServed() > 0) return Treatment.MISMATCH;
        return Treatment.PROG_UNAVAIL;
    }

    /** The lowest version named in a PROG_MISMATCH answer. */
    int lowestServed() {
        for (int v = 2; v <= 4; v++) if (enabled(v)) return v;
        return lowVersion > 4 ? lowVersion : 0;
    }

    /** The highest version named in a PROG_MISMATCH answer. */
    int highestServed() {
        for (int v = 4; v >= 2; v--) if (enabled(v)) return v;
        return lowVersion > 4 ? lowVersion : 0;
    }

    int delayFor(int version) {
        return delayVersions.contains(version) ? delayMs : 0;
    }
}
