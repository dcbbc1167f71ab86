// Real protocols: every procedure of MOUNT version 3 and NFS version 3
// (tests/norvgen/defs/mount3.x and nfs3.x, from RFC 1813) through the generated client
// stubs to the servers jrpcgen generated from the same files (MountServer
// and NfsServer in the peers), over tcp, udp, tcp6 and udp6. tools/wire-check
// runs this program under capture and has Wireshark's MOUNT and NFS
// dissectors decode every frame.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "mount3.h"
#include "nfs3.h"
#include "norv_kit.h"
#include "support/peers.h"

namespace {

// Runs the generated client stubs against the peer servers once per transport and compares the
// answers with fixed expectations. The fixture opens a handle for the transport under test and
// keeps it until the test ends. A test first looks at the RPC status, then at the status inside
// the decoded result, and only then at the union arm which that status selects. Request handles
// and names are borrowed from constants, while decoded results own memory that is given back after
// use. The constants below must match what the peers serve: a root directory holding one text file
// and one link, on a server that refuses changes.
struct transport {
    const char *nettype;
    bool ipv6;
    const char *netid;
};

// Googletest finds this by argument-dependent lookup, so a failing case is shown with its netid
// instead of a dump of the struct's bytes.
void PrintTo(const transport &t, std::ostream *os) { *os << t.netid; }

// The tests compare these 8 bytes with the handles that MNT and LOOKUP return, and also send them
// without asking first, so they must stay equal to the server's own.
const uint8_t root_handle[] = {'n', 'o', 'r', 'v', 0, 0, 0, 1};
const uint8_t hello_handle[] = {'n', 'o', 'r', 'v', 0, 0, 0, 2};
// The array holds 14 bytes, 13 of text and the terminating NUL, so the file size is sizeof
// hello_text - 1 wherever it is needed.
const char hello_text[] = "hello, world\n";

// One instance is made for each test and transport. It owns the client handles, so test bodies
// never destroy them.
class Protocols : public testing::TestWithParam<transport> {
protected:
    // Runs even when an ASSERT has left the test body early, which is why the handles are
    // collected here rather than destroyed at the end of each test.
    void TearDown() override
    {
        for (client_handle *c : clients_)
            clnt_destroy(c);
    }

    // Connects to the IPv4 or IPv6 name of the peers as the parameter asks. A null return is not
    // recorded and must be checked by the caller before use; a handle that is returned belongs to
    // the fixture.
    client_handle *client(uint32_t program, uint32_t version)
    {
        const auto &p = norv_test::peers();
        const transport &t = GetParam();
        client_handle *c =
            clnt_create((t.ipv6 ? p.host6 : p.host).c_str(), program, version, t.nettype);
        if (c) {
            // The nettype is the same for both address families, so this is what shows that "tcp"
            // with an IPv6 host really ended up on tcp6.
            EXPECT_STREQ(c->netid, t.netid);
            clients_.push_back(c);
        }
        return c;
    }

    std::vector<client_handle *> clients_;
};

// Clears the bytes of a plain C structure, unions and padding included. Results have to start this
// way because an XDR decoder takes a null pointer as the request to allocate, and a stray value
// would be written through. Use it only for types that may be filled with memset.
template <class T>
T zeroed()
{
    T value;
    std::memset(&value, 0, sizeof value);
    return value;
}

// Wraps the bytes without copying them, so they must outlive the returned handle. The cast only
// satisfies the generated field type. Such a handle is for sending and must not be passed to a
// function that frees it. The array reference in the parameter makes the compiler reject any
// length other than 8.
nfs_fh3 handle_of(const uint8_t (&bytes)[8])
{
    nfs_fh3 h = zeroed<nfs_fh3>();
    h.data.data_len = 8;
    h.data.data_val = const_cast<uint8_t *>(bytes);
    return h;
}

// Returns the server's mount list as "host directory" strings. They are copied out before the list
// is freed, so the result stays valid afterwards. If the call fails the list is normally empty,
// but the failed EXPECT still marks the test.
std::vector<std::string> dump_directories(client_handle *c)
{
    std::vector<std::string> out;
    mountlist list = nullptr;
    EXPECT_EQ(mountproc3_dump_3(c, &list), RS_SUCCESS);
    for (const mountbody *m = list; m; m = m->ml_next)
        out.push_back(std::string(m->ml_hostname) + " " + m->ml_directory);
    // The filter works on the list pointer itself, hence the address of the variable and not the
    // first node.
    clnt_freeres(c, xdr_mountlist, &list);
    return out;
}

// The order of calls matters here, since MNT, UMNT and UMNTALL change the mount list on the server
// that the DUMP calls then read.
TEST_P(Protocols, MountVersion3)
{
    NORV_REQUIRE_PEERS();
    client_handle *c = client(MOUNT_PROGRAM, MOUNT_V3);
    ASSERT_NE(c, nullptr) << clnt_sperrno(norv_clnt_rpcerrstatus());
    EXPECT_EQ(mountproc3_null_3(c), RS_SUCCESS);

    exports list = nullptr;
    ASSERT_EQ(mountproc3_export_3(c, &list), RS_SUCCESS);
    std::vector<std::string> seen;
    // Flattens the nested lists so that one comparison covers directories, groups and their order.
    // An export without groups gives just its directory, as "/public" does.
    for (const exportnode *e = list; e; e = e->ex_next) {
        std::string line = e->ex_dir;
        for (const groupnode *g = e->ex_groups; g; g = g->gr_next)
            line += std::string(" ") + g->gr_name;
        seen.push_back(line);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"/export trusted 10.0.0.0/8", "/public"}));
    EXPECT_TRUE(clnt_freeres(c, xdr_exports, &list));

    dirpath path = const_cast<char *>("/export");
    mountres3 mounted = zeroed<mountres3>();
    ASSERT_EQ(mountproc3_mnt_3(c, &path, &mounted), RS_SUCCESS);
    // The mountinfo arm exists only for MNT3_OK, so the test must stop here on any other status
    // before it reads the union.
    ASSERT_EQ(mounted.fhs_status, MNT3_OK);
    // A reference into mounted, so it is of no use once mounted has been freed below.
    const mountres3_ok &ok = mounted.u.mountinfo;
    ASSERT_EQ(ok.fhandle.fhandle3_len, 8u);
    EXPECT_EQ(std::memcmp(ok.fhandle.fhandle3_val, root_handle, 8), 0);
    ASSERT_EQ(ok.auth_flavors.auth_flavors_len, 2u);
    EXPECT_EQ(ok.auth_flavors.auth_flavors_val[0], 1);
    EXPECT_EQ(ok.auth_flavors.auth_flavors_val[1], 0);
    EXPECT_TRUE(clnt_freeres(c, xdr_mountres3, &mounted));

    dirpath nowhere = const_cast<char *>("/nowhere");
    mountres3 refused = zeroed<mountres3>();
    // A refused mount is still a successful RPC: the stub returns RS_SUCCESS and the refusal is
    // found in fhs_status.
    ASSERT_EQ(mountproc3_mnt_3(c, &nowhere, &refused), RS_SUCCESS);
    EXPECT_EQ(refused.fhs_status, MNT3ERR_NOENT);
    EXPECT_TRUE(clnt_freeres(c, xdr_mountres3, &refused));

    // The dump is expected to name this caller by the same text that was used to reach the peer,
    // so the test needs client and server to share that address in that spelling.
    const std::string me = GetParam().ipv6 ? norv_test::peers().host6 : norv_test::peers().host;
    // Counts only this caller's /export lines, so entries of other hosts or directories in the
    // shared list do not disturb the checks.
    auto mine = [&](const std::vector<std::string> &dump) {
        int n = 0;
        for (const std::string &line : dump)
            n += line == me + " /export";
        return n;
    };
    // At least one is enough, because the server may hold several equal entries. After UMNT the
    // count must be 0, so all of them have to go.
    EXPECT_GE(mine(dump_directories(c)), 1);
    EXPECT_EQ(mountproc3_umnt_3(c, &path), RS_SUCCESS);
    EXPECT_EQ(mine(dump_directories(c)), 0);
    // Mounts again so that UMNTALL has an entry to remove; without it the last check would pass
    // even if UMNTALL did nothing. Reusing mounted relies on the earlier free having reset its
    // pointers.
    ASSERT_EQ(mountproc3_mnt_3(c, &path, &mounted), RS_SUCCESS);
    EXPECT_TRUE(clnt_freeres(c, xdr_mountres3, &mounted));
    EXPECT_EQ(mountproc3_umntall_3(c), RS_SUCCESS);
    EXPECT_EQ(mine(dump_directories(c)), 0);
}

// Results such as attributes and found serve for several calls. Each use is freed before the next,
// otherwise the decoder would meet pointers left from the previous reply.
TEST_P(Protocols, NfsVersion3ReadingProcedures)
{
    NORV_REQUIRE_PEERS();
    client_handle *c = client(NFS_PROGRAM, NFS_V3);
    ASSERT_NE(c, nullptr) << clnt_sperrno(norv_clnt_rpcerrstatus());
    EXPECT_EQ(nfsproc3_null_3(c), RS_SUCCESS);
    const nfs_fh3 root = handle_of(root_handle), hello = handle_of(hello_handle);

    GETATTR3args getattr = {root};
    GETATTR3res attributes = zeroed<GETATTR3res>();
    ASSERT_EQ(nfsproc3_getattr_3(c, &getattr, &attributes), RS_SUCCESS);
    ASSERT_EQ(attributes.status, NFS3_OK);
    const fattr3 &a = attributes.u.resok.obj_attributes;
    EXPECT_EQ(a.type, NF3DIR);
    EXPECT_EQ(a.mode, 0755u);
    EXPECT_EQ(a.size, 4096u);
    EXPECT_EQ(a.fsid, 0x4e4f5256u);
    EXPECT_EQ(a.fileid, 1u);
    EXPECT_EQ(a.mtime.seconds, 1700000000u);
    EXPECT_TRUE(clnt_freeres(c, xdr_GETATTR3res, &attributes));

    const uint8_t bogus[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    // Only the handle bytes change. The array is local but lives until the test ends, longer than
    // the call that reads it.
    getattr.object = handle_of(bogus);
    ASSERT_EQ(nfsproc3_getattr_3(c, &getattr, &attributes), RS_SUCCESS);
    EXPECT_EQ(attributes.status, NFS3ERR_STALE);
    EXPECT_TRUE(clnt_freeres(c, xdr_GETATTR3res, &attributes));

    LOOKUP3args lookup = zeroed<LOOKUP3args>();
    lookup.what.dir = root;
    lookup.what.name = const_cast<char *>("hello.txt");
    LOOKUP3res found = zeroed<LOOKUP3res>();
    ASSERT_EQ(nfsproc3_lookup_3(c, &lookup, &found), RS_SUCCESS);
    ASSERT_EQ(found.status, NFS3_OK);
    ASSERT_EQ(found.u.resok.object.data.data_len, 8u);
    EXPECT_EQ(std::memcmp(found.u.resok.object.data.data_val, hello_handle, 8), 0);
    ASSERT_TRUE(found.u.resok.obj_attributes.attributes_follow);
    // Gives 13, the text without its NUL, which ties the size reported by LOOKUP to the data that
    // READ returns below.
    EXPECT_EQ(found.u.resok.obj_attributes.u.attributes.size, sizeof hello_text - 1);
    EXPECT_TRUE(clnt_freeres(c, xdr_LOOKUP3res, &found));

    lookup.what.name = const_cast<char *>("link");
    ASSERT_EQ(nfsproc3_lookup_3(c, &lookup, &found), RS_SUCCESS);
    ASSERT_EQ(found.status, NFS3_OK);
    READLINK3args readlink = zeroed<READLINK3args>();
    readlink.symlink = found.u.resok.object;  // still the lookup's until freed below
    READLINK3res target = zeroed<READLINK3res>();
    ASSERT_EQ(nfsproc3_readlink_3(c, &readlink, &target), RS_SUCCESS);
    ASSERT_EQ(target.status, NFS3_OK);
    EXPECT_STREQ(target.u.resok.data, "hello.txt");
    EXPECT_TRUE(clnt_freeres(c, xdr_READLINK3res, &target));
    EXPECT_TRUE(clnt_freeres(c, xdr_LOOKUP3res, &found));

    lookup.what.name = const_cast<char *>("missing");
    ASSERT_EQ(nfsproc3_lookup_3(c, &lookup, &found), RS_SUCCESS);
    EXPECT_EQ(found.status, NFS3ERR_NOENT);
    // A status other than NFS3_OK selects the resfail arm, and the server is expected to send the
    // directory's attributes even when the name is missing.
    EXPECT_TRUE(found.u.resfail.dir_attributes.attributes_follow);
    EXPECT_TRUE(clnt_freeres(c, xdr_LOOKUP3res, &found));

    // Asks for two rights and expects one back: the reply must drop ACCESS3_MODIFY, in line with a
    // server that refuses every change.
    ACCESS3args access = {hello, ACCESS3_READ | ACCESS3_MODIFY};
    ACCESS3res granted = zeroed<ACCESS3res>();
    ASSERT_EQ(nfsproc3_access_3(c, &access, &granted), RS_SUCCESS);
    ASSERT_EQ(granted.status, NFS3_OK);
    EXPECT_EQ(granted.u.resok.access, uint32_t(ACCESS3_READ));
    EXPECT_TRUE(clnt_freeres(c, xdr_ACCESS3res, &granted));

    struct read_case {
        uint64_t offset;
        uint32_t count;
        std::string data;
        bool eof;
    };
    // The first case asks for 100 bytes of a 13-byte file, so the reply is cut to 13 and eof is
    // set. The second skips the 7 bytes of "hello, " and takes 3; it ends at offset 10, before the
    // end of the file, so eof stays clear.
    for (const read_case &r :
         {read_case{0, 100, hello_text, true}, read_case{7, 3, "wor", false}}) {
        READ3args read = zeroed<READ3args>();
        read.file = hello;
        read.offset = r.offset;
        read.count = r.count;
        READ3res got = zeroed<READ3res>();
        ASSERT_EQ(nfsproc3_read_3(c, &read, &got), RS_SUCCESS);
        ASSERT_EQ(got.status, NFS3_OK);
        EXPECT_EQ(got.u.resok.count, r.data.size());
        EXPECT_EQ(got.u.resok.eof != 0, r.eof);
        // The data is counted and has no terminating NUL, so the string is built from pointer and
        // length.
        EXPECT_EQ(std::string(reinterpret_cast<char *>(got.u.resok.data.data_val),
                              got.u.resok.data.data_len),
                  r.data);
        EXPECT_TRUE(clnt_freeres(c, xdr_READ3res, &got));
    }

    // READDIR from the start and after the second entry's cookie.
    for (uint64_t cookie : {0u, 2u}) {
        READDIR3args readdir = zeroed<READDIR3args>();
        readdir.dir = root;
        // The cookie verifier stays zero for both calls, so the server has to accept that together
        // with cookie 2 as well.
        readdir.cookie = cookie;
        readdir.count = 4096;
        READDIR3res listing = zeroed<READDIR3res>();
        ASSERT_EQ(nfsproc3_readdir_3(c, &readdir, &listing), RS_SUCCESS);
        ASSERT_EQ(listing.status, NFS3_OK);
        std::vector<std::string> names;
        for (const entry3 *e = listing.u.resok.reply.entries; e; e = e->nextentry)
            names.push_back(e->name);
        // The test takes a cookie to be the number of entries already passed. Cookie 0 expects all
        // four names, and cookie 2 skips "." and ".." and expects "hello.txt" and "link".
        std::vector<std::string> all = {".", "..", "hello.txt", "link"};
        EXPECT_EQ(names, std::vector<std::string>(all.begin() + cookie, all.end()));
        EXPECT_TRUE(listing.u.resok.reply.eof);
        EXPECT_TRUE(clnt_freeres(c, xdr_READDIR3res, &listing));
    }

    READDIRPLUS3args plus = zeroed<READDIRPLUS3args>();
    plus.dir = root;
    plus.dircount = 4096;
    plus.maxcount = 8192;
    READDIRPLUS3res listing = zeroed<READDIRPLUS3res>();
    ASSERT_EQ(nfsproc3_readdirplus_3(c, &plus, &listing), RS_SUCCESS);
    ASSERT_EQ(listing.status, NFS3_OK);
    // Counts the entries that carry both a handle and attributes. The directory has four names, so
    // one entry lacking either would give 3.
    int with_handles = 0;
    for (const entryplus3 *e = listing.u.resok.reply.entries; e; e = e->nextentry)
        with_handles += e->name_handle.handle_follows && e->name_attributes.attributes_follow;
    EXPECT_EQ(with_handles, 4);
    EXPECT_TRUE(clnt_freeres(c, xdr_READDIRPLUS3res, &listing));

    FSSTAT3args fsstat = {root};
    FSSTAT3res stat = zeroed<FSSTAT3res>();
    ASSERT_EQ(nfsproc3_fsstat_3(c, &fsstat, &stat), RS_SUCCESS);
    ASSERT_EQ(stat.status, NFS3_OK);
    // The cast comes before the shift because shifting a 32-bit int by 40 places is undefined.
    EXPECT_EQ(stat.u.resok.tbytes, uint64_t(1) << 40);
    EXPECT_TRUE(clnt_freeres(c, xdr_FSSTAT3res, &stat));

    FSINFO3args fsinfo = {root};
    FSINFO3res info = zeroed<FSINFO3res>();
    ASSERT_EQ(nfsproc3_fsinfo_3(c, &fsinfo, &info), RS_SUCCESS);
    ASSERT_EQ(info.status, NFS3_OK);
    EXPECT_EQ(info.u.resok.rtmax, 32768u);
    EXPECT_EQ(info.u.resok.maxfilesize, uint64_t(INT64_MAX));
    // The whole mask is compared, so an extra bit such as FSF3_LINK would fail the test just as a
    // missing one would.
    EXPECT_EQ(info.u.resok.properties, uint32_t(FSF3_SYMLINK | FSF3_HOMOGENEOUS | FSF3_CANSETTIME));
    EXPECT_TRUE(clnt_freeres(c, xdr_FSINFO3res, &info));

    PATHCONF3args pathconf = {root};
    PATHCONF3res conf = zeroed<PATHCONF3res>();
    ASSERT_EQ(nfsproc3_pathconf_3(c, &pathconf, &conf), RS_SUCCESS);
    ASSERT_EQ(conf.status, NFS3_OK);
    EXPECT_EQ(conf.u.resok.name_max, 255u);
    EXPECT_TRUE(conf.u.resok.case_preserving);
    EXPECT_FALSE(conf.u.resok.case_insensitive);
    EXPECT_TRUE(clnt_freeres(c, xdr_PATHCONF3res, &conf));
}

// Every modifying procedure, with arguments that use the unions of sattr3,
// createhow3 and mknoddata3, is refused with NFS3ERR_ROFS.
// The README's reading loop: up to depth reads of piece bytes in flight,
// each slot ended before it is begun again.
int read_file(client_handle *c, nfs_fh3 file, uint64_t size, uint8_t *out, int depth,
              uint32_t piece)
{
    // The three arrays are parallel, one element per slot, and depth must not exceed 32. A call in
    // flight has pointers to its elements, so a slot's arguments and result stay untouched until
    // the call has been ended.
    READ3args args[32];
    READ3res results[32];
    norv_call *calls[32];
    // The first offset not yet asked for. It advances when a read is begun, not when it ends, and
    // piece must be above 0 or it would never reach size.
    uint64_t next = 0;
    int failed = 0;
    std::memset(results, 0, sizeof results);
    for (int i = 0; i < depth; ++i)
        calls[i] = nullptr;
    for (;;) {
        int busy = 0;
        for (int i = 0; i < depth; ++i) {
            rpc_status status;
            if (calls[i] != nullptr) {
                // Calls are ended in slot order, so a reply that comes early for a later slot is
                // picked up only when the loop gets there. The handle is cleared at once so that
                // it cannot be ended twice.
                status = norv_call_end(calls[i], nullptr);
                calls[i] = nullptr;
                // The result is looked at only if the call succeeded. A read shorter than asked
                // counts as a failure and is not continued, so size must not exceed the length of
                // the file.
                if (status != RS_SUCCESS || results[i].status != NFS3_OK ||
                    results[i].u.resok.data.data_len != args[i].count)
                    failed = 1;
                else
                    std::memcpy(out + args[i].offset, results[i].u.resok.data.data_val,
                                results[i].u.resok.data.data_len);
                // Freed after failures too, since a reply may have been decoded before it was
                // found unsuitable. Clearing the result lets the next read in this slot start from
                // null pointers.
                xdr_free(xdr_READ3res, &results[i]);
                std::memset(&results[i], 0, sizeof results[i]);
            }
            // After a failure nothing new is begun, but the loop goes on and ends the calls still
            // in flight.
            if (next < size && !failed) {
                args[i].file = file;
                args[i].offset = next;
                // The cast loses nothing, because that branch is taken only when the rest is below
                // the 32-bit piece. With size 13 and piece 4 the counts are 4, 4, 4 and 1.
                args[i].count = size - next < piece ? static_cast<count3>(size - next) : piece;
                next += args[i].count;
                calls[i] = nfsproc3_read_3_begin(c, &args[i], &results[i], &status);
                if (calls[i] == nullptr)
                    failed = 1;
                else
                    busy = 1;
            }
        }
        // Every slot was ended in this pass and none was begun again, so no call is left that
        // points into the local arrays. Returning earlier would leave such calls behind.
        if (!busy)
            return failed;
    }
}

TEST_P(Protocols, NfsVersion3ReadsInFlight)
{
    NORV_REQUIRE_PEERS();
    client_handle *c = client(NFS_PROGRAM, NFS_V3);
    ASSERT_NE(c, nullptr) << clnt_sperrno(norv_clnt_rpcerrstatus());
    const size_t size = sizeof hello_text - 1;
    struct window {
        int depth;
        uint32_t piece;
    };
    // 32 x 1 begins 13 one-byte reads in the first pass and leaves 19 slots idle. 3 x 4 reads at
    // offsets 0, 4 and 8, then uses the first slot again for the last byte at 12. 1 x 64 makes a
    // single read, cut to 13 bytes.
    for (window w : {window{32, 1}, window{3, 4}, window{1, 64}}) {
        std::string got(size, '\0');
        EXPECT_EQ(read_file(c, handle_of(hello_handle), size, reinterpret_cast<uint8_t *>(&got[0]),
                            w.depth, w.piece),
                  0)
            << w.depth << " x " << w.piece;
        EXPECT_EQ(got, hello_text) << w.depth << " x " << w.piece;
    }
}

TEST_P(Protocols, NfsVersion3ModifyingProceduresAreRefused)
{
    NORV_REQUIRE_PEERS();
    client_handle *c = client(NFS_PROGRAM, NFS_V3);
    ASSERT_NE(c, nullptr) << clnt_sperrno(norv_clnt_rpcerrstatus());
    const nfs_fh3 root = handle_of(root_handle), hello = handle_of(hello_handle);
    diropargs3 where = {root, const_cast<char *>("new")};
    // Shared by several requests below. The owner and group stay unset, so the encoded structure
    // mixes present and absent fields.
    sattr3 attributes = zeroed<sattr3>();
    attributes.mode.set_it = 1;
    attributes.mode.u.mode = 0640;
    // Size 0 with set_it on is a request to truncate, and is encoded differently from a size that
    // is not set.
    attributes.size.set_it = 1;
    attributes.size.u.size = 0;
    attributes.atime.set_it = SET_TO_CLIENT_TIME;
    attributes.atime.u.atime.seconds = 1;
    // Unlike the client time above, this choice carries no time value, so nothing else is filled
    // in.
    attributes.mtime.set_it = SET_TO_SERVER_TIME;
    static uint8_t bytes[] = {'x', 'y', 'z'};

    // Each entry calls one procedure and returns its status, or -1 when
    // the call itself failed.
    std::vector<std::pair<const char *, std::function<int32_t()>>> calls = {
        {"SETATTR",
         [&] {
             SETATTR3args a = zeroed<SETATTR3args>();
             a.object = hello;
             a.new_attributes = attributes;
             a.guard.check = 1;
             a.guard.u.obj_ctime.seconds = 1700000000;
             // Zeroed so that clnt_freeres has only null pointers to deal with if the call fails
             // before anything is decoded. The status is copied out before the free, and the other
             // entries do the same.
             SETATTR3res r = zeroed<SETATTR3res>();
             int32_t s = nfsproc3_setattr_3(c, &a, &r) == RS_SUCCESS ? int32_t(r.status) : -1;
             clnt_freeres(c, xdr_SETATTR3res, &r);
             return s;
         }},
        {"WRITE",
         [&] {
             WRITE3args a = zeroed<WRITE3args>();
             a.file = hello;
             // Offset 13 is the end of the text, so this would append 3 bytes. The count and the
             // length of the data are separate fields and are kept equal.
             a.offset = 13;
             a.count = 3;
             a.stable = FILE_SYNC;
             a.data.data_len = 3;
             a.data.data_val = bytes;
             WRITE3res r = zeroed<WRITE3res>();
             int32_t s = nfsproc3_write_3(c, &a, &r) == RS_SUCCESS ? int32_t(r.status) : -1;
             clnt_freeres(c, xdr_WRITE3res, &r);
             return s;
         }},
        {"CREATE",
         [&] {
             CREATE3args a = zeroed<CREATE3args>();
             a.where = where;
             a.how.mode = GUARDED;
             a.how.u.obj_attributes = attributes;
             CREATE3res r = zeroed<CREATE3res>();
             int32_t s = nfsproc3_create_3(c, &a, &r) == RS_SUCCESS ? int32_t(r.status) : -1;
             clnt_freeres(c, xdr_CREATE3res, &r);
             return s;
         }},
        {"CREATE exclusive",
         [&] {
             CREATE3args a = zeroed<CREATE3args>();
             a.where = where;
             a.how.mode = EXCLUSIVE;
             // The verifier is 8 raw bytes, exactly the letters of the word; its NUL is not
             // copied.
             std::memcpy(a.how.u.verf, "verifier", 8);
             CREATE3res r = zeroed<CREATE3res>();
             int32_t s = nfsproc3_create_3(c, &a, &r) == RS_SUCCESS ? int32_t(r.status) : -1;
             clnt_freeres(c, xdr_CREATE3res, &r);
             return s;
         }},
        {"MKDIR",
         [&] {
             MKDIR3args a = {where, attributes};
             MKDIR3res r = zeroed<MKDIR3res>();
             int32_t s = nfsproc3_mkdir_3(c, &a, &r) == RS_SUCCESS ? int32_t(r.status) : -1;
             clnt_freeres(c, xdr_MKDIR3res, &r);
             return s;
         }},
        {"SYMLINK",
         [&] {
             SYMLINK3args a = zeroed<SYMLINK3args>();
             a.where = where;
             a.symlink.symlink_attributes = attributes;
             a.symlink.symlink_data = const_cast<char *>("hello.txt");
             SYMLINK3res r = zeroed<SYMLINK3res>();
             int32_t s = nfsproc3_symlink_3(c, &a, &r) == RS_SUCCESS ? int32_t(r.status) : -1;
             clnt_freeres(c, xdr_SYMLINK3res, &r);
             return s;
         }},
        {"MKNOD",
         [&] {
             MKNOD3args a = zeroed<MKNOD3args>();
             a.where = where;
             // The type chooses the union arm, and a character device is the form that carries
             // both attributes and a pair of device numbers.
             a.what.type = NF3CHR;
             a.what.u.device.dev_attributes = attributes;
             a.what.u.device.device_numbers.specdata1 = 4;
             a.what.u.device.device_numbers.specdata2 = 64;
             MKNOD3res r = zeroed<MKNOD3res>();
             int32_t s = nfsproc3_mknod_3(c, &a, &r) == RS_SUCCESS ? int32_t(r.status) : -1;
             clnt_freeres(c, xdr_MKNOD3res, &r);
             return s;
         }},
        {"REMOVE",
         [&] {
             REMOVE3args a = {where};
             REMOVE3res r = zeroed<REMOVE3res>();
             int32_t s = nfsproc3_remove_3(c, &a, &r) == RS_SUCCESS ? int32_t(r.status) : -1;
             clnt_freeres(c, xdr_REMOVE3res, &r);
             return s;
         }},
        {"RMDIR",
         [&] {
             RMDIR3args a = {where};
             RMDIR3res r = zeroed<RMDIR3res>();
             int32_t s = nfsproc3_rmdir_3(c, &a, &r) == RS_SUCCESS ? int32_t(r.status) : -1;
             clnt_freeres(c, xdr_RMDIR3res, &r);
             return s;
         }},
        {"RENAME",
         [&] {
             RENAME3args a = {where, {root, const_cast<char *>("newer")}};
             RENAME3res r = zeroed<RENAME3res>();
             int32_t s = nfsproc3_rename_3(c, &a, &r) == RS_SUCCESS ? int32_t(r.status) : -1;
             clnt_freeres(c, xdr_RENAME3res, &r);
             return s;
         }},
        {"LINK",
         [&] {
             LINK3args a = {hello, where};
             LINK3res r = zeroed<LINK3res>();
             int32_t s = nfsproc3_link_3(c, &a, &r) == RS_SUCCESS ? int32_t(r.status) : -1;
             clnt_freeres(c, xdr_LINK3res, &r);
             return s;
         }},
        {"COMMIT",
         [&] {
             COMMIT3args a = zeroed<COMMIT3args>();
             a.file = hello;
             a.count = 13;
             COMMIT3res r = zeroed<COMMIT3res>();
             int32_t s = nfsproc3_commit_3(c, &a, &r) == RS_SUCCESS ? int32_t(r.status) : -1;
             clnt_freeres(c, xdr_COMMIT3res, &r);
             return s;
         }},
    };
    // EXPECT lets the remaining procedures run after a mismatch and names the one that failed. A
    // failed call yields -1, which cannot equal the expected status.
    for (auto &call : calls)
        EXPECT_EQ(call.second(), int32_t(NFS3ERR_ROFS)) << call.first;
}

// The last argument names each case by its netid. The nettype would not do, as it repeats for IPv6
// and test names must be unique.
INSTANTIATE_TEST_SUITE_P(
    Transports, Protocols,
    testing::Values(transport{"tcp", false, "tcp"}, transport{"udp", false, "udp"},
                    transport{"tcp", true, "tcp6"}, transport{"udp", true, "udp6"}),
    [](const testing::TestParamInfo<transport> &info) { return std::string(info.param.netid); });

}  // namespace
