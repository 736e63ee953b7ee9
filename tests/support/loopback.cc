#include "support/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace vcharvest::testing {

LoopbackSocket BindLoopback(int backlog) {
  LoopbackSocket bound;
  bound.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (bound.fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (bind(bound.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(bound.fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      (backlog > 0 && listen(bound.fd, backlog) != 0)) {
    // The text is taken before close, which may change errno.
    std::string cause = std::strerror(errno);
    close(bound.fd);
    throw std::runtime_error("binding 127.0.0.1:0: " + cause);
  }
  // sin_port is in network byte order; getsockname has replaced the 0 by the chosen port.
  bound.port = ntohs(address.sin_port);
  return bound;
}

int FreePort() {
  const LoopbackSocket bound = BindLoopback(0);
  close(bound.fd);
  return bound.port;
}

RefusingPort::RefusingPort() : socket_(BindLoopback(0)) {}

RefusingPort::~RefusingPort() { close(socket_.fd); }

}  // namespace vcharvest::testing
