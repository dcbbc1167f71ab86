// The binding service's control channel: one UDP datagram of text in, one
// answer out, so that a test (native or under Wine) can change the switches
// and read the call log without restarting the service. Commands:
//   ping | configure [switch ...] | switches | calls | clear
package norv.peers;

import java.io.IOException;
import java.net.DatagramPacket;
import java.net.DatagramSocket;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

final class BinderControl implements Runnable {
    static final int ANSWER_LIMIT = 60000;

    private final BindingService binder;
    private final DatagramSocket socket;

    /** Listens on the wildcard address so that the second namespace reaches it too. */
    BinderControl(BindingService binder, int port) throws IOException {
        this.binder = binder;
        this.socket = new DatagramSocket(port);
    }

    public void run() {
        byte[] buffer = new byte[65536];
        while (!socket.isClosed()) {
            DatagramPacket in = new DatagramPacket(buffer, buffer.length);
            try {
                socket.receive(in);
                String request = new String(in.getData(), 0, in.getLength(), StandardCharsets.UTF_8).trim();
                byte[] answer = answer(request).getBytes(StandardCharsets.UTF_8);
                socket.send(new DatagramPacket(answer, answer.length, in.getSocketAddress()));
            } catch (IOException e) {
                if (socket.isClosed()) return;
            }
        }
    }

    String answer(String request) {
        List<String> words = new ArrayList<>(Arrays.asList(request.split("\\s+")));
        String command = words.isEmpty() ? "" : words.remove(0);
        switch (command) {
        case "ping":
            return "ok";
        case "configure":
            try {
                BinderSwitches next = BinderSwitches.parse(words);
                binder.configure(next);
                return "ok " + next.text;
            } catch (IllegalArgumentException e) {
                return "error " + e.getMessage();
            }
        case "switches":
            return "ok " + binder.current().text;
        case "calls": {
            // The newest lines that fit one datagram.
            List<String> lines = binder.calls();
            StringBuilder out = new StringBuilder();
            int size = 3;
            int first = lines.size();
            while (first > 0 && size + lines.get(first - 1).length() + 1 < ANSWER_LIMIT) {
                first--;
                size += lines.get(first).length() + 1;
            }
            out.append("ok\n");
            for (int i = first; i < lines.size(); i++) out.append(lines.get(i)).append('\n');
            return out.toString();
        }
        case "clear":
            binder.clearCalls();
            return "ok";
        default:
            return "error unknown command " + command;
        }
    }
}
