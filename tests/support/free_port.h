// Test support: a TCP port on 127.0.0.1 that nothing listens on at the moment of the call.
#pragma once

namespace vcharvest::testing {

// Binds a socket to 127.0.0.1 port 0, reads the port the kernel chose and closes the socket. Another process
// may take the port before the caller binds it, so servers started on it must be ready to retry with a new one.
// Throws std::runtime_error when no socket can be bound.
int FreePort();

}  // namespace vcharvest::testing
