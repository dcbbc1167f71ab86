// The NFS version 3 server (tests/norvgen/defs/nfs3.x) on the stub that
// jrpcgen generated: a read-only file system of a root directory holding
// the file "hello.txt" (HELLO_TEXT) and the symbolic link "link" to it.
// Reading procedures answer from it; every modifying one is refused with
// NFS3ERR_ROFS, unknown handles get NFS3ERR_STALE, unknown names
// NFS3ERR_NOENT.
package norv.peers;

import java.io.IOException;
import java.lang.reflect.Field;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;

import org.acplt.oncrpc.OncRpcException;

import norv.peers.gen.nfs3.*;

final class NfsServer extends nfs3ServerStub {
    static final byte[] ROOT_HANDLE = {'n', 'o', 'r', 'v', 0, 0, 0, 1};
    static final byte[] HELLO_HANDLE = {'n', 'o', 'r', 'v', 0, 0, 0, 2};
    static final byte[] LINK_HANDLE = {'n', 'o', 'r', 'v', 0, 0, 0, 3};
    static final byte[] HELLO_TEXT = "hello, world\n".getBytes(StandardCharsets.US_ASCII);
    static final String LINK_TARGET = "hello.txt";
    static final long FSID = 0x4e4f5256L;
    static final int TIME = 1700000000;
    static final byte[] VERIFIER = {1, 2, 3, 4, 5, 6, 7, 8};

    // The directory's entries in READDIR order: name, handle, file id.
    private static final String[] NAMES = {".", "..", "hello.txt", "link"};
    private static final byte[][] HANDLES = {ROOT_HANDLE, ROOT_HANDLE, HELLO_HANDLE, LINK_HANDLE};

    NfsServer(int port) throws OncRpcException, IOException {
        super(port);
    }

    private static uint32 u32(int v) { return new uint32(v); }
    private static uint64 u64(long v) { return new uint64(v); }
    private static size3 size(long v) { return new size3(u64(v)); }
    private static nfstime3 time(int seconds) {
        nfstime3 t = new nfstime3();
        t.seconds = u32(seconds);
        t.nseconds = u32(0);
        return t;
    }
    private static nfs_fh3 fh(byte[] handle) {
        nfs_fh3 h = new nfs_fh3();
        h.data = handle.clone();
        return h;
    }

    /** 1, 2 or 3 for the three objects, 0 for any other handle. */
    private static int objectOf(nfs_fh3 handle) {
        if (Arrays.equals(handle.data, ROOT_HANDLE)) return 1;
        if (Arrays.equals(handle.data, HELLO_HANDLE)) return 2;
        if (Arrays.equals(handle.data, LINK_HANDLE)) return 3;
        return 0;
    }

    private static fattr3 attributes(int object) {
        fattr3 a = new fattr3();
        int type = object == 1 ? ftype3.NF3DIR : object == 2 ? ftype3.NF3REG : ftype3.NF3LNK;
        long length = object == 1 ? 4096 : object == 2 ? HELLO_TEXT.length : LINK_TARGET.length();
        a.type = type;
        a.mode = new mode3(u32(object == 1 ? 0755 : object == 2 ? 0644 : 0777));
        a.nlink = u32(object == 1 ? 2 : 1);
        a.uid = new uid3(u32(1000));
        a.gid = new gid3(u32(100));
        a.size = size(length);
        a.used = size(4096);
        a.rdev = new specdata3();
        a.rdev.specdata1 = u32(0);
        a.rdev.specdata2 = u32(0);
        a.fsid = u64(FSID);
        a.fileid = new fileid3(u64(object));
        a.atime = time(TIME);
        a.mtime = time(TIME);
        a.ctime = time(TIME);
        return a;
    }

    private static post_op_attr postOp(int object) {
        post_op_attr p = new post_op_attr();
        p.attributes_follow = object != 0;
        if (object != 0) p.attributes = attributes(object);
        return p;
    }

    private static post_op_fh3 postOpHandle(byte[] handle) {
        post_op_fh3 p = new post_op_fh3();
        p.handle_follows = true;
        p.handle = fh(handle);
        return p;
    }

    /**
     * A refusal of a result type whose failing arm holds only wcc_data and
     * post_op_attr members: all of them without attributes.
     */
    private static <T> T refuse(Class<T> type, int status) {
        try {
            T result = type.getConstructor().newInstance();
            type.getField("status").setInt(result, status);
            Field failField;
            try {
                failField = type.getField("resfail");
            } catch (NoSuchFieldException e) {
                return result;  // the failing arm is void
            }
            Object fail = failField.getType().getConstructor().newInstance();
            for (Field f : failField.getType().getFields()) {
                if (f.getType() == wcc_data.class) {
                    wcc_data w = new wcc_data();
                    w.before = new pre_op_attr();
                    w.after = postOp(0);
                    f.set(fail, w);
                } else if (f.getType() == post_op_attr.class) {
                    f.set(fail, postOp(0));
                } else {
                    throw new IllegalStateException("cannot refuse with " + f);
                }
            }
            failField.set(result, fail);
            return result;
        } catch (ReflectiveOperationException e) {
            throw new IllegalStateException(e);
        }
    }

    public void NFSPROC3_NULL_3() {}

    public GETATTR3res NFSPROC3_GETATTR_3(GETATTR3args args) {
        int object = objectOf(args.object);
        if (object == 0) return refuse(GETATTR3res.class, nfsstat3.NFS3ERR_STALE);
        GETATTR3res r = new GETATTR3res();
        r.status = nfsstat3.NFS3_OK;
        r.resok = new GETATTR3resok();
        r.resok.obj_attributes = attributes(object);
        return r;
    }

    public SETATTR3res NFSPROC3_SETATTR_3(SETATTR3args args) {
        return refuse(SETATTR3res.class, nfsstat3.NFS3ERR_ROFS);
    }

    public LOOKUP3res NFSPROC3_LOOKUP_3(LOOKUP3args args) {
        if (objectOf(args.what.dir) != 1) return refuse(LOOKUP3res.class, nfsstat3.NFS3ERR_STALE);
        for (int i = 0; i < NAMES.length; i++) {
            if (NAMES[i].equals(args.what.name.value)) {
                LOOKUP3res r = new LOOKUP3res();
                r.status = nfsstat3.NFS3_OK;
                r.resok = new LOOKUP3resok();
                r.resok.object = fh(HANDLES[i]);
                r.resok.obj_attributes = postOp(objectOf(r.resok.object));
                r.resok.dir_attributes = postOp(1);
                return r;
            }
        }
        LOOKUP3res r = refuse(LOOKUP3res.class, nfsstat3.NFS3ERR_NOENT);
        r.resfail.dir_attributes = postOp(1);
        return r;
    }

    public ACCESS3res NFSPROC3_ACCESS_3(ACCESS3args args) {
        int object = objectOf(args.object);
        if (object == 0) return refuse(ACCESS3res.class, nfsstat3.NFS3ERR_STALE);
        ACCESS3res r = new ACCESS3res();
        r.status = nfsstat3.NFS3_OK;
        r.resok = new ACCESS3resok();
        r.resok.obj_attributes = postOp(object);
        int allowed = nfs3.ACCESS3_READ | nfs3.ACCESS3_LOOKUP | nfs3.ACCESS3_EXECUTE;
        r.resok.access = u32(args.access.value & allowed);
        return r;
    }

    public READLINK3res NFSPROC3_READLINK_3(READLINK3args args) {
        int object = objectOf(args.symlink);
        if (object != 3) return refuse(READLINK3res.class, object == 0 ? nfsstat3.NFS3ERR_STALE : nfsstat3.NFS3ERR_INVAL);
        READLINK3res r = new READLINK3res();
        r.status = nfsstat3.NFS3_OK;
        r.resok = new READLINK3resok();
        r.resok.symlink_attributes = postOp(3);
        r.resok.data = new nfspath3(LINK_TARGET);
        return r;
    }

    public READ3res NFSPROC3_READ_3(READ3args args) {
        int object = objectOf(args.file);
        if (object != 2) return refuse(READ3res.class, object == 0 ? nfsstat3.NFS3ERR_STALE : nfsstat3.NFS3ERR_INVAL);
        long offset = Math.min(Math.max(args.offset.value.value, 0), HELLO_TEXT.length);
        long count = Math.min(Integer.toUnsignedLong(args.count.value.value), HELLO_TEXT.length - offset);
        READ3res r = new READ3res();
        r.status = nfsstat3.NFS3_OK;
        r.resok = new READ3resok();
        r.resok.file_attributes = postOp(2);
        r.resok.count = new count3(u32((int) count));
        r.resok.eof = offset + count == HELLO_TEXT.length;
        r.resok.data = Arrays.copyOfRange(HELLO_TEXT, (int) offset, (int) (offset + count));
        return r;
    }

    public WRITE3res NFSPROC3_WRITE_3(WRITE3args args) {
        return refuse(WRITE3res.class, nfsstat3.NFS3ERR_ROFS);
    }

    public CREATE3res NFSPROC3_CREATE_3(CREATE3args args) {
        return refuse(CREATE3res.class, nfsstat3.NFS3ERR_ROFS);
    }

    public MKDIR3res NFSPROC3_MKDIR_3(MKDIR3args args) {
        return refuse(MKDIR3res.class, nfsstat3.NFS3ERR_ROFS);
    }

    public SYMLINK3res NFSPROC3_SYMLINK_3(SYMLINK3args args) {
        return refuse(SYMLINK3res.class, nfsstat3.NFS3ERR_ROFS);
    }

    public MKNOD3res NFSPROC3_MKNOD_3(MKNOD3args args) {
        return refuse(MKNOD3res.class, nfsstat3.NFS3ERR_ROFS);
    }

    public REMOVE3res NFSPROC3_REMOVE_3(REMOVE3args args) {
        return refuse(REMOVE3res.class, nfsstat3.NFS3ERR_ROFS);
    }

    public RMDIR3res NFSPROC3_RMDIR_3(RMDIR3args args) {
        return refuse(RMDIR3res.class, nfsstat3.NFS3ERR_ROFS);
    }

    public RENAME3res NFSPROC3_RENAME_3(RENAME3args args) {
        return refuse(RENAME3res.class, nfsstat3.NFS3ERR_ROFS);
    }

    public LINK3res NFSPROC3_LINK_3(LINK3args args) {
        return refuse(LINK3res.class, nfsstat3.NFS3ERR_ROFS);
    }

    /** Entries after the cookie (the index of the last one seen, 0 at the start). */
    public READDIR3res NFSPROC3_READDIR_3(READDIR3args args) {
        if (objectOf(args.dir) != 1) return refuse(READDIR3res.class, nfsstat3.NFS3ERR_NOTDIR);
        READDIR3res r = new READDIR3res();
        r.status = nfsstat3.NFS3_OK;
        r.resok = new READDIR3resok();
        r.resok.dir_attributes = postOp(1);
        r.resok.cookieverf = new cookieverf3(VERIFIER.clone());
        r.resok.reply = new dirlist3();
        r.resok.reply.eof = true;
        entry3 next = null;
        for (int i = NAMES.length - 1; i >= args.cookie.value.value && i >= 0; i--) {
            entry3 e = new entry3();
            e.fileid = new fileid3(u64(objectOf(fh(HANDLES[i]))));
            e.name = new filename3(NAMES[i]);
            e.cookie = new cookie3(u64(i + 1));
            e.nextentry = next;
            next = e;
        }
        r.resok.reply.entries = next;
        return r;
    }

    public READDIRPLUS3res NFSPROC3_READDIRPLUS_3(READDIRPLUS3args args) {
        if (objectOf(args.dir) != 1) return refuse(READDIRPLUS3res.class, nfsstat3.NFS3ERR_NOTDIR);
        READDIRPLUS3res r = new READDIRPLUS3res();
        r.status = nfsstat3.NFS3_OK;
        r.resok = new READDIRPLUS3resok();
        r.resok.dir_attributes = postOp(1);
        r.resok.cookieverf = new cookieverf3(VERIFIER.clone());
        r.resok.reply = new dirlistplus3();
        r.resok.reply.eof = true;
        entryplus3 next = null;
        for (int i = NAMES.length - 1; i >= args.cookie.value.value && i >= 0; i--) {
            int object = objectOf(fh(HANDLES[i]));
            entryplus3 e = new entryplus3();
            e.fileid = new fileid3(u64(object));
            e.name = new filename3(NAMES[i]);
            e.cookie = new cookie3(u64(i + 1));
            e.name_attributes = postOp(object);
            e.name_handle = postOpHandle(HANDLES[i]);
            e.nextentry = next;
            next = e;
        }
        r.resok.reply.entries = next;
        return r;
    }

    public FSSTAT3res NFSPROC3_FSSTAT_3(FSSTAT3args args) {
        if (objectOf(args.fsroot) == 0) return refuse(FSSTAT3res.class, nfsstat3.NFS3ERR_STALE);
        FSSTAT3res r = new FSSTAT3res();
        r.status = nfsstat3.NFS3_OK;
        r.resok = new FSSTAT3resok();
        r.resok.obj_attributes = postOp(1);
        r.resok.tbytes = size(1L << 40);
        r.resok.fbytes = size(1L << 39);
        r.resok.abytes = size(1L << 38);
        r.resok.tfiles = size(1000000);
        r.resok.ffiles = size(999997);
        r.resok.afiles = size(999990);
        r.resok.invarsec = u32(0);
        return r;
    }

    public FSINFO3res NFSPROC3_FSINFO_3(FSINFO3args args) {
        if (objectOf(args.fsroot) == 0) return refuse(FSINFO3res.class, nfsstat3.NFS3ERR_STALE);
        FSINFO3res r = new FSINFO3res();
        r.status = nfsstat3.NFS3_OK;
        r.resok = new FSINFO3resok();
        r.resok.obj_attributes = postOp(1);
        r.resok.rtmax = u32(32768);
        r.resok.rtpref = u32(32768);
        r.resok.rtmult = u32(4096);
        r.resok.wtmax = u32(32768);
        r.resok.wtpref = u32(32768);
        r.resok.wtmult = u32(4096);
        r.resok.dtpref = u32(8192);
        r.resok.maxfilesize = size(Long.MAX_VALUE);
        r.resok.time_delta = time(0);
        r.resok.time_delta.nseconds = u32(1);
        r.resok.properties = u32(nfs3.FSF3_SYMLINK | nfs3.FSF3_HOMOGENEOUS | nfs3.FSF3_CANSETTIME);
        return r;
    }

    public PATHCONF3res NFSPROC3_PATHCONF_3(PATHCONF3args args) {
        int object = objectOf(args.object);
        if (object == 0) return refuse(PATHCONF3res.class, nfsstat3.NFS3ERR_STALE);
        PATHCONF3res r = new PATHCONF3res();
        r.status = nfsstat3.NFS3_OK;
        r.resok = new PATHCONF3resok();
        r.resok.obj_attributes = postOp(object);
        r.resok.linkmax = u32(32000);
        r.resok.name_max = u32(255);
        r.resok.no_trunc = true;
        r.resok.chown_restricted = true;
        r.resok.case_insensitive = false;
        r.resok.case_preserving = true;
        return r;
    }

    public COMMIT3res NFSPROC3_COMMIT_3(COMMIT3args args) {
        return refuse(COMMIT3res.class, nfsstat3.NFS3ERR_ROFS);
    }
}
