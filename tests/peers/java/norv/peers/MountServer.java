// The MOUNT version 3 server (tests/norvgen/defs/mount3.x) on the stub that
// jrpcgen generated: exports "/export" (to the groups "trusted" and
// "10.0.0.0/8") and "/public" (to everyone), hands out the NFS server's root
// handle for either, and keeps the mount list per caller's address.
package norv.peers;

import java.io.IOException;
import java.util.ArrayList;
import java.util.List;

import org.acplt.oncrpc.OncRpcException;
import org.acplt.oncrpc.server.OncRpcCallInformation;

import norv.peers.gen.mount3.dirpath;
import norv.peers.gen.mount3.exportnode;
import norv.peers.gen.mount3.exports;
import norv.peers.gen.mount3.fhandle3;
import norv.peers.gen.mount3.groupnode;
import norv.peers.gen.mount3.groups;
import norv.peers.gen.mount3.mount3ServerStub;
import norv.peers.gen.mount3.mountbody;
import norv.peers.gen.mount3.mountlist;
import norv.peers.gen.mount3.mountres3;
import norv.peers.gen.mount3.mountres3_ok;
import norv.peers.gen.mount3.mountstat3;
import norv.peers.gen.mount3.name;

final class MountServer extends mount3ServerStub {
    static final String[] EXPORTS = {"/export", "/public"};
    static final String[][] EXPORT_GROUPS = {{"trusted", "10.0.0.0/8"}, {}};
    static final int AUTH_NONE = 0, AUTH_SYS = 1;

    private final ThreadLocal<String> caller = new ThreadLocal<>();
    private final List<String[]> mounts = new ArrayList<>();  // {host, directory}, oldest first

    MountServer(int port) throws OncRpcException, IOException {
        super(port);
    }

    @Override
    public void dispatchOncRpcCall(OncRpcCallInformation call, int program, int version, int procedure)
            throws OncRpcException, IOException {
        caller.set(UniversalAddress.addressText(call.peerAddress));
        super.dispatchOncRpcCall(call, program, version, procedure);
    }

    public void MOUNTPROC3_NULL_3() {}

    public mountres3 MOUNTPROC3_MNT_3(dirpath path) {
        mountres3 result = new mountres3();
        result.fhs_status = mountstat3.MNT3ERR_NOENT;
        for (String exported : EXPORTS) {
            if (exported.equals(path.value)) {
                result.fhs_status = mountstat3.MNT3_OK;
                result.mountinfo = new mountres3_ok();
                result.mountinfo.fhandle = new fhandle3(NfsServer.ROOT_HANDLE.clone());
                result.mountinfo.auth_flavors = new int[] {AUTH_SYS, AUTH_NONE};
                synchronized (mounts) {
                    mounts.add(new String[] {caller.get(), path.value});
                }
            }
        }
        return result;
    }

    public mountlist MOUNTPROC3_DUMP_3() {
        mountbody first = null, last = null;
        synchronized (mounts) {
            for (String[] m : mounts) {
                mountbody body = new mountbody();
                body.ml_hostname = new name(m[0]);
                body.ml_directory = new dirpath(m[1]);
                body.ml_next = new mountlist((mountbody) null);
                if (last == null) first = body;
                else last.ml_next.value = body;
                last = body;
            }
        }
        return new mountlist(first);
    }

    public void MOUNTPROC3_UMNT_3(dirpath path) {
        String host = caller.get();
        synchronized (mounts) {
            mounts.removeIf(m -> m[0].equals(host) && m[1].equals(path.value));
        }
    }

    public void MOUNTPROC3_UMNTALL_3() {
        String host = caller.get();
        synchronized (mounts) {
            mounts.removeIf(m -> m[0].equals(host));
        }
    }

    public exports MOUNTPROC3_EXPORT_3() {
        exports list = new exports((exportnode) null);
        for (int i = EXPORTS.length - 1; i >= 0; i--) {
            groups members = new groups((groupnode) null);
            for (int g = EXPORT_GROUPS[i].length - 1; g >= 0; g--) {
                groupnode node = new groupnode();
                node.gr_name = new name(EXPORT_GROUPS[i][g]);
                node.gr_next = members;
                members = new groups(node);
            }
            exportnode node = new exportnode();
            node.ex_dir = new dirpath(EXPORTS[i]);
            node.ex_groups = members;
            node.ex_next = list;
            list = new exports(node);
        }
        return list;
    }
}
