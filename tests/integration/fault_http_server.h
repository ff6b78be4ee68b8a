// A loopback HTTP server that misbehaves on purpose: it drops a connection
// part-way through a body, or stalls. Requests that carry a byte range are
// answered properly (206), so a download broken off by a fault can be
// resumed from the same server.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_listener.h"

namespace fault_test {

enum class Fault {
    DropAfter,       // a request without a range gets `faultBytes` of the body, then the connection closes
    StallAfter,      // a request without a range gets `faultBytes` of the body, then nothing more
    StallBeforeHead, // every request is read and never answered
};

class FaultHttpServer {
public:
    using Socket = testnet::Socket;

    FaultHttpServer(std::string body, Fault fault, size_t faultBytes)
        : body_(std::move(body)), fault_(fault), faultBytes_(faultBytes) {
        if (listener_.ok()) thread_ = std::thread([this] { Run(); });
    }

    ~FaultHttpServer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

    std::string BaseUrl() const { return listener_.BaseUrl(); }
    int requests() const { return requests_; }
    // The Range header values seen, in order ("" for requests without one).
    std::vector<std::string> ranges() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return ranges_;
    }

private:
    bool WaitReadable(Socket s, int millis) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(s, &set);
        timeval wait{0, millis * 1000};
        return select(static_cast<int>(s) + 1, &set, nullptr, nullptr, &wait) > 0;
    }

    bool SendAll(Socket s, const char* data, size_t size) {
        while (size > 0) {
            // A client that gives up mid-body must not end the test with SIGPIPE.
#ifdef MSG_NOSIGNAL
            const int flags = MSG_NOSIGNAL;
#else
            const int flags = 0;
#endif
            int n = static_cast<int>(send(s, data, static_cast<int>(size), flags));
            if (n <= 0) return false;
            data += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }

    // Holds the connection open, sending nothing, until the client gives up.
    void Stall(Socket s) {
        while (!stop_) {
            if (!WaitReadable(s, 50)) continue;
            char buffer[1024];
            if (recv(s, buffer, sizeof buffer, 0) <= 0) return;
        }
    }

    void Serve(Socket s) {
        std::string head;
        while (!stop_ && head.find("\r\n\r\n") == std::string::npos) {
            if (!WaitReadable(s, 50)) continue;
            char buffer[4096];
            int n = static_cast<int>(recv(s, buffer, sizeof buffer, 0));
            if (n <= 0) return;
            head.append(buffer, static_cast<size_t>(n));
        }
        ++requests_;
        std::string range;
        size_t at = head.find("\r\nRange: bytes=");
        if (at == std::string::npos) at = head.find("\r\nrange: bytes=");
        if (at != std::string::npos) {
            size_t start = at + 15;
            range = head.substr(start, head.find("\r\n", start) - start);
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ranges_.push_back(range);
        }
        if (fault_ == Fault::StallBeforeHead) return Stall(s);

        if (!range.empty()) {
            size_t from = static_cast<size_t>(std::strtoull(range.c_str(), nullptr, 10));
            if (from >= body_.size()) {
                std::string reply = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                SendAll(s, reply.data(), reply.size());
                return;
            }
            std::string reply = "HTTP/1.1 206 Partial Content\r\nContent-Type: application/zip\r\nContent-Length: " +
                                std::to_string(body_.size() - from) + "\r\nContent-Range: bytes " +
                                std::to_string(from) + "-" + std::to_string(body_.size() - 1) + "/" +
                                std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n";
            SendAll(s, reply.data(), reply.size());
            SendAll(s, body_.data() + from, body_.size() - from);
            return;
        }
        std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\nContent-Length: " +
                            std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n";
        SendAll(s, reply.data(), reply.size());
        SendAll(s, body_.data(), std::min(faultBytes_, body_.size()));
        if (fault_ == Fault::StallAfter) Stall(s);
        // DropAfter: closing now leaves the body short of its announced length.
    }

    void Run() {
        while (!stop_) {
            if (!WaitReadable(listener_.socket(), 50)) continue;
            Socket client = accept(listener_.socket(), nullptr, nullptr);
            if (client == testnet::kNoSocket) continue;
            Serve(client);
            testnet::CloseSocket(client);
        }
    }

    std::string body_;
    Fault fault_;
    size_t faultBytes_;
    testnet::LoopbackListener listener_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    mutable std::mutex mutex_;
    std::vector<std::string> ranges_;
};

}  // namespace fault_test
