// A loopback HTTP server that misbehaves on purpose. Each request is read
// whole and answered by a script: it may drop the connection part-way
// through a body, stall, answer short ranges, redirect without end or send
// far too much. The ready-made faults answer requests that carry a byte
// range properly (206), so a download broken off by a fault can be resumed
// from the same server.
#pragma once

#ifndef _WIN32
#include <fcntl.h>
#endif

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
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

class FaultHttpServer;

// One request and the connection to answer it on.
class Exchange {
public:
    Exchange(FaultHttpServer& server, testnet::Socket socket, std::string path, std::string range, int index)
        : server_(server), socket_(socket), path_(std::move(path)), range_(std::move(range)), index_(index) {}

    const std::string& path() const { return path_; }
    // The Range header's value without "bytes=" ("" when there is none).
    const std::string& range() const { return range_; }
    // The first byte that the range asks for (0 without a range).
    size_t rangeStart() const { return static_cast<size_t>(std::strtoull(range_.c_str(), nullptr, 10)); }
    // The If-Range header's value ("" when there is none).
    const std::string& ifRange() const { return ifRange_; }
    void setIfRange(std::string value) { ifRange_ = std::move(value); }
    // This request's number on the server, from 0.
    int index() const { return index_; }

    // False once the client has gone.
    bool Send(const std::string& bytes) { return Send(bytes.data(), bytes.size()); }
    bool Send(const char* data, size_t size);
    // Waits, or returns early when the server stops.
    void Pause(int millis);
    // Keeps the connection open, sending nothing, until the client gives up.
    void Stall();
    // True once the server is stopping: a script that waits should end.
    bool stopping() const;

    // "HTTP/1.1 <status>" and the given header lines, with Connection: close.
    bool Head(const std::string& status, const std::string& headers) {
        return Send("HTTP/1.1 " + status + "\r\n" + headers + "Connection: close\r\n\r\n");
    }
    // The body as a server that does ranges right answers it: 206 with the
    // rest from the range's start, 416 past the end, else 200 with all of it.
    void AnswerWhole(const std::string& body) {
        if (!range_.empty()) {
            size_t from = rangeStart();
            if (from >= body.size()) {
                Head("416 Range Not Satisfiable",
                     "Content-Range: bytes */" + std::to_string(body.size()) + "\r\nContent-Length: 0\r\n");
                return;
            }
            Head("206 Partial Content", "Content-Type: application/zip\r\nContent-Length: " +
                                            std::to_string(body.size() - from) + "\r\nContent-Range: bytes " +
                                            std::to_string(from) + "-" + std::to_string(body.size() - 1) + "/" +
                                            std::to_string(body.size()) + "\r\n");
            Send(body.data() + from, body.size() - from);
            return;
        }
        Head("200 OK", "Content-Type: application/zip\r\nContent-Length: " + std::to_string(body.size()) + "\r\n");
        Send(body);
    }
    // Bytes as chunks of the chunked transfer coding (no last chunk).
    bool SendChunked(const char* data, size_t size, size_t chunk = 16 * 1024) {
        for (size_t at = 0; at < size; at += chunk) {
            size_t n = std::min(chunk, size - at);
            char length[32];
            std::snprintf(length, sizeof length, "%lx\r\n", static_cast<unsigned long>(n));
            if (!Send(length) || !Send(data + at, n) || !Send("\r\n")) return false;
        }
        return true;
    }

private:
    FaultHttpServer& server_;
    testnet::Socket socket_;
    std::string path_;
    std::string range_;
    std::string ifRange_;
    int index_;
};

class FaultHttpServer {
public:
    using Socket = testnet::Socket;
    using Script = std::function<void(Exchange&)>;

    explicit FaultHttpServer(Script script) : script_(std::move(script)) {
        if (listener_.ok()) thread_ = std::thread([this] { Run(); });
    }

    FaultHttpServer(std::string body, Fault fault, size_t faultBytes)
        : FaultHttpServer([body = std::move(body), fault, faultBytes](Exchange& ex) {
              if (fault == Fault::StallBeforeHead) return ex.Stall();
              if (!ex.range().empty()) return ex.AnswerWhole(body);
              ex.Head("200 OK",
                      "Content-Type: application/zip\r\nContent-Length: " + std::to_string(body.size()) + "\r\n");
              ex.Send(body.data(), std::min(faultBytes, body.size()));
              if (fault == Fault::StallAfter) ex.Stall();
              // DropAfter: closing now leaves the body short of its announced length.
          }) {}

    ~FaultHttpServer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        for (std::thread& t : connections_) t.join();
    }

    std::string BaseUrl() const { return listener_.BaseUrl(); }
    int requests() const { return requests_; }
    // The Range header values seen, in order ("" for requests without one).
    std::vector<std::string> ranges() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return ranges_;
    }
    // The If-Range header values seen, in order ("" for requests without one).
    std::vector<std::string> ifRanges() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return ifRanges_;
    }
    // The request paths seen, in order.
    std::vector<std::string> paths() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return paths_;
    }
    bool stopping() const { return stop_; }

    static bool WaitReadable(Socket s, int millis) { return Wait(s, millis, false); }
    // After a failed send or recv: only that nothing could move just now.
    static bool WouldBlock() {
#ifdef _WIN32
        return WSAGetLastError() == WSAEWOULDBLOCK;
#else
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
#endif
    }
    static bool WaitWritable(Socket s, int millis) { return Wait(s, millis, true); }

private:
    static bool Wait(Socket s, int millis, bool write) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(s, &set);
        timeval wait{0, millis * 1000};
        return select(static_cast<int>(s) + 1, write ? nullptr : &set, write ? &set : nullptr, nullptr, &wait) > 0;
    }

    static std::string HeaderValue(const std::string& head, const char* name) {
        std::string lower = head;
        for (char& c : lower) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        size_t at = lower.find(std::string("\r\n") + name + ":");
        if (at == std::string::npos) return {};
        size_t start = at + 3 + std::char_traits<char>::length(name);
        while (start < head.size() && head[start] == ' ') ++start;
        return head.substr(start, head.find("\r\n", start) - start);
    }

    void Serve(Socket s) {
        std::string head;
        while (!stop_ && head.find("\r\n\r\n") == std::string::npos) {
            if (!WaitReadable(s, 50)) continue;
            char buffer[4096];
            int n = static_cast<int>(recv(s, buffer, sizeof buffer, 0));
            if (n < 0 && WouldBlock()) continue;
            if (n <= 0) return;
            head.append(buffer, static_cast<size_t>(n));
        }
        if (stop_) return;
        int index = requests_++;
        std::string range = HeaderValue(head, "range");
        if (range.compare(0, 6, "bytes=") == 0) range = range.substr(6);
        size_t pathStart = head.find(' ') + 1;
        std::string path = head.substr(pathStart, head.find(' ', pathStart) - pathStart);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ranges_.push_back(range);
            ifRanges_.push_back(HeaderValue(head, "if-range"));
            paths_.push_back(path);
        }
        Exchange exchange(*this, s, path, range, index);
        exchange.setIfRange(HeaderValue(head, "if-range"));
        script_(exchange);
    }

    // Each connection is served on a thread of its own: a client that gave
    // up on one answer never holds up the next request. Sockets do not block,
    // so that every wait can end when the server stops.
    void Run() {
        while (!stop_) {
            if (!WaitReadable(listener_.socket(), 50)) continue;
            Socket client = accept(listener_.socket(), nullptr, nullptr);
            if (client == testnet::kNoSocket) continue;
#ifdef _WIN32
            u_long nonBlocking = 1;
            ioctlsocket(client, FIONBIO, &nonBlocking);
#else
            fcntl(client, F_SETFL, fcntl(client, F_GETFL) | O_NONBLOCK);
#endif
            connections_.emplace_back([this, client] {
                Serve(client);
                testnet::CloseSocket(client);
            });
        }
    }

    Script script_;
    testnet::LoopbackListener listener_;
    std::thread thread_;
    std::vector<std::thread> connections_;  // touched by the accepting thread and the destructor only
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    mutable std::mutex mutex_;
    std::vector<std::string> ranges_;
    std::vector<std::string> ifRanges_;
    std::vector<std::string> paths_;
};

inline bool Exchange::Send(const char* data, size_t size) {
    while (size > 0) {
        if (server_.stopping()) return false;
        if (!FaultHttpServer::WaitWritable(socket_, 50)) continue;
        // A client that gives up mid-body must not end the test with SIGPIPE.
#ifdef MSG_NOSIGNAL
        const int flags = MSG_NOSIGNAL;
#else
        const int flags = 0;
#endif
        int n = static_cast<int>(send(socket_, data, static_cast<int>(std::min<size_t>(size, 64 * 1024)), flags));
        if (n < 0 && FaultHttpServer::WouldBlock()) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

inline void Exchange::Pause(int millis) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(millis);
    while (!server_.stopping() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

inline bool Exchange::stopping() const { return server_.stopping(); }

inline void Exchange::Stall() {
    while (!server_.stopping()) {
        if (!FaultHttpServer::WaitReadable(socket_, 50)) continue;
        char buffer[1024];
        int n = static_cast<int>(recv(socket_, buffer, sizeof buffer, 0));
        if (n < 0 && FaultHttpServer::WouldBlock()) continue;
        if (n <= 0) return;
    }
}

}  // namespace fault_test
