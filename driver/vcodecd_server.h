#pragma once
// vcodecd's side of one client connection: reads each call's request
// (vcodecd_protocol.h), runs it on the driver and sends the reply.
#include "userspace_driver.h"

namespace vcodecd {

// Serves the client's calls one at a time until it hangs up or sends
// something that is not a call. A blocking call gives up once the client has
// hung up; a call that arrives from a closed connection is not run.
void serveConnection(UserSpaceDriver& driver, int fd);

} // namespace vcodecd
