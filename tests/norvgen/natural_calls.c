/* Calls a C programmer writes against generated stubs for fixed-length
 * arrays, each of which must compile without a diagnostic under -std=c99
 * -pedantic -Wall -Wextra -Werror: the address of a plain array, the array
 * itself, the cast that older headers needed, and copies with the helper
 * instead of memcpy. Compiled only, never run. */
#include "nfs2_names.h"

rpc_status natural_calls(client_handle *client, const fhandle known);

rpc_status natural_calls(client_handle *client, const fhandle known)
{
    fhandle fh;
    attrstat attributes;
    diropargs lookup;
    diropres found;
    nfs_fileid id;
    rpc_status status;

    fhandle_copy(fh, known);
    status = nfsproc_getattr_2(client, &fh, &attributes);
    status = nfsproc_getattr_2(client, fh, &attributes);
    status = nfsproc_getattr_2(client, (const fhandle *)&fh, &attributes);

    fhandle_copy(lookup.dir, fh);
    lookup.name = (char *)"hello.txt";
    status = nfsproc_lookup_2(client, &lookup, &found);
    if (status == RS_SUCCESS && found.status == NFS_OK)
        fhandle_copy(fh, found.u.diropres.file);
    status = nfsproc_fileid_2(client, &fh, &id);
    return status;
}
