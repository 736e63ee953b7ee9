// Test support: TCP sockets on 127.0.0.1, for the test peers and for ports that nothing listens on.
#pragma once

namespace vcharvest::testing {

struct LoopbackSocket {
  int fd = -1;
  int port = 0;
};

// A socket bound to 127.0.0.1 on a port the kernel chose, listening with this backlog when it is above 0. The
// caller closes it. Throws std::runtime_error when no socket can be bound.
LoopbackSocket BindLoopback(int backlog);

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

  int port() const { return socket_.port; }

 private:
  LoopbackSocket socket_;
};

}  // namespace vcharvest::testing
