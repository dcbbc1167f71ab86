// Reaches the package-private lookup of Remote Tea's portmapper, so that the
// extended binding service can log a GETPORT's arguments and still answer it
// with Remote Tea's own implementation.
package org.acplt.oncrpc.apps.jportmap;

import org.acplt.oncrpc.OncRpcGetPortResult;
import org.acplt.oncrpc.OncRpcServerIdent;

public final class PortmapAccess {
    private PortmapAccess() {}

    public static OncRpcGetPortResult getPort(jportmap portmap, OncRpcServerIdent ident) {
        return portmap.getPort(ident);
    }
}
