// Test support: TCP ports on 127.0.0.1 that nothing listens on.
#pragma once

namespace vcharvest::testing {

// Binds a socket to 127.0.0.1 port 0, reads the port the kernel chose and closes the socket. Another process
// may take the port before the caller binds it, so servers started on it must be ready to retry with a new one.
// Throws std::runtime_error when no socket can be bound.
int FreePort();

// A loopback port that is bound but does not listen: a connection to it is refused, and no other server can
// take it while this object lives. Throws std::runtime_error when no socket can be bound.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;

  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace vcharvest::testing
