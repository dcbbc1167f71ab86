// Reading the netconfig database in NETPATH order: the netids that the
// NETPATH variable lists, one after another, or, when it is unset, the
// visible entries in file order.
#pragma once

#include "transport/netconfig.h"

namespace norv {

struct netpath_handle;

// Null when the database cannot be opened (a message goes to standard
// error) or memory runs out.
netpath_handle *netpath_open();
// The next entry in NETPATH order, or null at the end (an empty name in
// NETPATH ends the list). Entries stay valid until netpath_close.
// A bad handle sets the runtime errno to EINVAL (22).
netconfig *netpath_next(netpath_handle *handle);
// 0, or -1 with errno EINVAL for a bad handle.
int netpath_close(netpath_handle *handle);

}  // namespace norv
