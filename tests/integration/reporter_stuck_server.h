// A loopback HTTP server that reads each request and never answers: the
// endpoint that must not hold up the launcher's exit.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_listener.h"

namespace reporter_test {

class StuckServer {
public:
    using Socket = testnet::Socket;

    // The serving thread starts only when the listener opened.
    StuckServer() {
        if (listener_.ok()) thread_ = std::thread([this] { Run(); });
    }

    // Run checks stop_ at least every 50 ms, when select times out, so the join returns promptly.
    // The sockets are closed only after the join, once the thread no longer touches clients_.
    ~StuckServer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        for (Socket s : clients_) testnet::CloseSocket(s);
    }

    int port() const { return listener_.port(); }
    std::string BaseUrl() const { return listener_.BaseUrl(); }
    // Requests whose head has been read in full.
    int requestsSeen() const { return requests_; }
    // Connections accepted and not yet closed by the client.
    int openConnections() const { return open_; }

private:
    // heads runs parallel to clients_ by index, holding each connection's bytes so far; nothing is
    // ever written back.
    void Run() {
        std::vector<std::string> heads;
        while (!stop_) {
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(listener_.socket(), &readable);
            Socket highest = listener_.socket();
            for (Socket s : clients_) {
                FD_SET(s, &readable);
                if (s > highest) highest = s;
            }
            timeval wait{0, 50 * 1000};
            // A timeout or a failed select goes back to the stop_ check.
            if (select(static_cast<int>(highest) + 1, &readable, nullptr, nullptr, &wait) <= 0) continue;
            if (FD_ISSET(listener_.socket(), &readable)) {
                Socket client = accept(listener_.socket(), nullptr, nullptr);
                if (client != testnet::kNoSocket) {
                    clients_.push_back(client);
                    heads.emplace_back();
                    ++open_;
                }
            }
            for (size_t i = 0; i < clients_.size(); ++i) {
                if (!FD_ISSET(clients_[i], &readable)) continue;
                char buffer[4096];
                int n = static_cast<int>(recv(clients_[i], buffer, sizeof buffer, 0));
                if (n <= 0) {  // closed by the client
                    testnet::CloseSocket(clients_[i]);
                    --open_;
                    clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(i));
                    heads.erase(heads.begin() + static_cast<std::ptrdiff_t>(i));
                    // Steps back so the client moved into slot i is not skipped. At i = 0 the
                    // unsigned value wraps, and the loop's ++i returns it to 0.
                    --i;
                    continue;
                }
                // The state before the append decides, so a connection's head counts once, on the
                // read that first completes "\r\n\r\n". If "GET / HTTP/1.1\r\n\r" arrives and then
                // "\n", the second read counts it.
                bool complete = heads[i].find("\r\n\r\n") != std::string::npos;
                heads[i].append(buffer, static_cast<size_t>(n));
                if (!complete && heads[i].find("\r\n\r\n") != std::string::npos) ++requests_;
            }
        }
    }

    testnet::LoopbackListener listener_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    // These counters are atomic because the test's thread reads them while Run updates them.
    std::atomic<int> requests_{0};
    std::atomic<int> open_{0};
    // Only the serving thread uses clients_ until the destructor's join.
    std::vector<Socket> clients_;
};

}  // namespace reporter_test
