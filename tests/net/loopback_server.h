// Test peers on 127.0.0.1: a scripted plain-HTTP server on a thread, and an "openssl s_server" child.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"

namespace vcharvest::net::testing {

// A socket bound to a free loopback port; listening only when asked.
inline int BindLoopback(int* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    throw std::runtime_error("bind failed");
  }
  *port = ntohs(address.sin_port);
  return fd;
}

// The length of the first complete request in `buffer` (its head and its Content-Length of body), or 0
// while it is incomplete.
inline std::size_t CompleteRequestLength(const std::string& buffer) {
  std::size_t end = buffer.find("\r\n\r\n");
  if (end == std::string::npos) return 0;
  const std::string head = AsciiLower(std::string_view(buffer).substr(0, end + 2));
  std::size_t body = 0;
  if (std::size_t at = head.find("\r\ncontent-length:"); at != std::string::npos) {
    body = std::stoul(head.substr(at + 17));
  }
  return buffer.size() >= end + 4 + body ? end + 4 + body : 0;
}

struct ReceivedRequest {
  int connection;     // 1 for the first accepted connection, 2 for the next, ...
  std::string bytes;  // the request exactly as received
};

// Serves HTTP/1.1 requests on any number of keep-alive connections; `handler` maps the raw request to
// the raw response. Stopped and joined by the destructor, so it never outlives its test.
class LoopbackServer {
 public:
  using Handler = std::function<std::string(const std::string& request)>;

  explicit LoopbackServer(Handler handler) : handler_(std::move(handler)) {
    listen_fd_ = BindLoopback(&port_);
    if (listen(listen_fd_, 16) != 0 || pipe(wake_) != 0) throw std::runtime_error("listen failed");
    thread_ = std::thread([this] { Serve(); });
  }

  ~LoopbackServer() {
    (void)!write(wake_[1], "x", 1);
    thread_.join();
    close(listen_fd_);
    close(wake_[0]);
    close(wake_[1]);
  }

  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  std::vector<ReceivedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  struct Connection {
    int fd;
    int number;
    std::string buffer;
  };

  void Serve() {
    std::vector<Connection> connections;
    int accepted = 0;
    for (;;) {
      std::vector<pollfd> fds = {{wake_[0], POLLIN, 0}, {listen_fd_, POLLIN, 0}};
      for (const Connection& connection : connections) fds.push_back({connection.fd, POLLIN, 0});
      if (poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds[0].revents != 0) break;
      if (fds[1].revents & POLLIN) {
        int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) connections.push_back({fd, ++accepted, {}});
      }
      for (std::size_t i = 2; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        Connection& connection = connections[i - 2];
        char data[65536];
        ssize_t got = recv(connection.fd, data, sizeof data, 0);
        if (got <= 0) {
          close(connection.fd);
          connection.fd = -1;
          continue;
        }
        connection.buffer.append(data, static_cast<std::size_t>(got));
        while (std::size_t length = CompleteRequestLength(connection.buffer)) {
          std::string request = connection.buffer.substr(0, length);
          connection.buffer.erase(0, length);
          {
            std::lock_guard lock(mutex_);
            requests_.push_back({connection.number, request});
          }
          std::string response = handler_(request);
          for (std::size_t sent = 0; sent < response.size();) {
            ssize_t n = send(connection.fd, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
          }
        }
      }
      std::erase_if(connections, [](const Connection& connection) { return connection.fd < 0; });
    }
    for (const Connection& connection : connections) close(connection.fd);
  }

  Handler handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};
  mutable std::mutex mutex_;
  std::vector<ReceivedRequest> requests_;
  std::thread thread_;
};

// "openssl s_server -www" with the given certificate and key on a free loopback port; killed and
// reaped by the destructor.
class TlsServer {
 public:
  TlsServer(const std::filesystem::path& cert, const std::filesystem::path& key) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      dup2(out[1], 2);
      execlp("openssl", "openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", cert.c_str(), "-key",
             key.c_str(), "-www", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    output_ = out[0];
    if (pid_ < 0) throw std::runtime_error("fork failed");
    // The server names its port on a line "ACCEPT 127.0.0.1:<port>" once it listens.
    std::string text;
    auto started = [&text] {
      std::size_t accept = text.find("ACCEPT ");
      return accept != std::string::npos && text.find('\n', accept) != std::string::npos;
    };
    while (!started()) {
      pollfd fd{output_, POLLIN, 0};
      char data[256];
      ssize_t got = poll(&fd, 1, 30000) == 1 ? read(output_, data, sizeof data) : -1;
      if (got <= 0) {
        Stop();
        throw std::runtime_error("openssl s_server did not start: " + text);
      }
      text.append(data, static_cast<std::size_t>(got));
    }
    std::size_t colon = text.find(':', text.find("ACCEPT "));
    port_ = std::stoi(text.substr(colon + 1));
  }

  ~TlsServer() { Stop(); }
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  std::string Url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    if (output_ >= 0) close(output_);
    output_ = -1;
  }

  pid_t pid_ = -1;
  int output_ = -1;
  int port_ = 0;
};

}  // namespace vcharvest::net::testing
