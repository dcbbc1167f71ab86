// Registration of a server's endpoints with the host's binding service
// (program 100000 on port 111 of the loopback address): portmapper version
// 2 SET and UNSET for IPv4 endpoints, rpcbind version 4 (else 3) SET and
// UNSET for every endpoint where the service speaks them.
#pragma once

#include <string>

#include "svc/server.h"

namespace norv::svc {

// Registers one endpoint for a program version, recording what was set in
// svc->registrations. Returns false with the reason in *why when the
// binding service took none of it.
bool binder_set(norv_svc *svc, const endpoint &e, uint32_t program, uint32_t version,
                std::string *why);
// Clears what an earlier server may have left for the program version.
void binder_clear(uint32_t program, uint32_t version);
// Undoes one recorded registration.
void binder_unset(const registration &r);

}  // namespace norv::svc
