// Test support: a peer on 127.0.0.1 that serves every connection on a thread of its own and lets a script
// answer each request, as it is or as slowly, partly or endlessly as a hostile or busy peer would. Stopped
// and joined by its destructor, which also ends scripts that are still sending or pausing.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/loopback.h"
#include "support/recorder.h"

namespace vcharvest::testing {

struct ReceivedRequest {
  int connection;     // 1 for the first accepted connection, 2 for the next, ...
  std::string bytes;  // the request exactly as received
};

class ScriptedServer {
 public:
  // One request on one connection, answered by the script through it.
  class Exchange {
   public:
    Exchange(ScriptedServer& server, int fd, std::string request)
        : server_(server), fd_(fd), request_(std::move(request)) {}
    const std::string& request() const { return request_; }
    // Sends `bytes` whole; false once the client has gone or the server stops.
    bool Send(std::string_view bytes) { return server_.SendAll(fd_, bytes); }
    // Waits `duration`; false when the server stops first.
    bool Pause(std::chrono::milliseconds duration) { return server_.Pause(duration); }
    // Waits until `count` requests have arrived, on any connection; false when `timeout` passed first.
    bool WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) {
      return server_.WaitForRequests(count, timeout);
    }
    // Closes the connection in both directions: what a script does when a client did not give up in time.
    void HangUp() { shutdown(fd_, SHUT_RDWR); }

   private:
    ScriptedServer& server_;
    int fd_;
    std::string request_;
  };
  using Script = std::function<void(Exchange&)>;

  // Answers every request with the same bytes.
  static Script Always(std::string answer) {
    return [answer = std::move(answer)](Exchange& exchange) { exchange.Send(answer); };
  }

  explicit ScriptedServer(Script script) : script_(std::move(script)), listening_(BindLoopback(64)) {
    if (pipe(wake_) != 0) {
      close(listening_.fd);
      throw std::runtime_error("pipe failed");
    }
    acceptor_ = std::thread([this] { Accept(); });
  }

  ~ScriptedServer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      for (int fd : connection_fds_) shutdown(fd, SHUT_RDWR);
    }
    changed_.notify_all();
    (void)!write(wake_[1], "x", 1);
    acceptor_.join();
    for (std::thread& thread : connection_threads_) thread.join();
    for (int fd : connection_fds_) close(fd);
    close(listening_.fd);
    close(wake_[0]);
    close(wake_[1]);
  }

  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  int port() const { return listening_.port; }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port()) + path; }

  // Every request received so far, in the order of arrival.
  std::vector<ReceivedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // Waits until `count` requests have arrived; false when `timeout` passed first or the server stops.
  bool WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return stopping_ || requests_.size() >= count; }) && !stopping_;
  }
  // The bytes that the kernel took from the scripts, over every connection.
  std::uint64_t bytes_sent() const { return bytes_sent_.load(); }

 private:
  void Accept() {
    int accepted = 0;
    for (;;) {
      pollfd fds[] = {{wake_[0], POLLIN, 0}, {listening_.fd, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) continue;
      if (fds[0].revents != 0) return;
      int fd = accept4(listening_.fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(mutex_);
      connection_fds_.push_back(fd);
      connection_threads_.emplace_back([this, fd, number = ++accepted] { Serve(fd, number); });
    }
  }

  void Serve(int fd, int number) {
    std::string buffer;
    for (;;) {
      const ParsedRequest parsed = ParseRequest(buffer);
      if (parsed.state == ParsedRequest::State::kIncomplete) {
        char data[65536];
        ssize_t got = recv(fd, data, sizeof data, 0);
        if (got <= 0) return;
        buffer.append(data, static_cast<std::size_t>(got));
        continue;
      }
      // A request the parser refuses is answered all the same: the script decides what it is worth.
      Exchange exchange(*this, fd, buffer.substr(0, parsed.consumed));
      buffer.erase(0, parsed.consumed);
      {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        requests_.push_back({number, exchange.request()});
      }
      changed_.notify_all();
      script_(exchange);
    }
  }

  bool SendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes_sent_ += static_cast<std::uint64_t>(sent);
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  bool Pause(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex_);
    return !changed_.wait_for(lock, duration, [&] { return stopping_; });
  }

  Script script_;
  LoopbackSocket listening_;
  int wake_[2] = {-1, -1};
  std::atomic<std::uint64_t> bytes_sent_{0};
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  std::vector<ReceivedRequest> requests_;
  std::vector<int> connection_fds_;
  std::vector<std::thread> connection_threads_;
  std::thread acceptor_;
};

}  // namespace vcharvest::testing
