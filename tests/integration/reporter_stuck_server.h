// A loopback HTTP server that reads each request and never answers: the
// endpoint that must not hold up the launcher's exit.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace reporter_test {

class StuckServer {
public:
#ifdef _WIN32
    using Socket = SOCKET;
    static constexpr Socket kNone = INVALID_SOCKET;
    static void CloseSocket(Socket s) { closesocket(s); }
#else
    using Socket = int;
    static constexpr Socket kNone = -1;
    static void CloseSocket(Socket s) { close(s); }
#endif

    StuckServer() {
#ifdef _WIN32
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
#endif
        listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (listener_ == kNone) return;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener_, 16) != 0) {
            CloseSocket(listener_);
            listener_ = kNone;
            return;
        }
        socklen_t length = sizeof addr;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { Run(); });
    }

    ~StuckServer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        for (Socket s : clients_) CloseSocket(s);
        if (listener_ != kNone) CloseSocket(listener_);
#ifdef _WIN32
        WSACleanup();
#endif
    }

    int port() const { return port_; }
    std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // Requests whose head has been read in full.
    int requestsSeen() const { return requests_; }
    // Connections accepted and not yet closed by the client.
    int openConnections() const { return open_; }

private:
    void Run() {
        std::vector<std::string> heads;
        while (!stop_) {
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(listener_, &readable);
            Socket highest = listener_;
            for (Socket s : clients_) {
                FD_SET(s, &readable);
                if (s > highest) highest = s;
            }
            timeval wait{0, 50 * 1000};
            if (select(static_cast<int>(highest) + 1, &readable, nullptr, nullptr, &wait) <= 0) continue;
            if (FD_ISSET(listener_, &readable)) {
                Socket client = accept(listener_, nullptr, nullptr);
                if (client != kNone) {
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
                    CloseSocket(clients_[i]);
                    --open_;
                    clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(i));
                    heads.erase(heads.begin() + static_cast<std::ptrdiff_t>(i));
                    --i;
                    continue;
                }
                bool complete = heads[i].find("\r\n\r\n") != std::string::npos;
                heads[i].append(buffer, static_cast<size_t>(n));
                if (!complete && heads[i].find("\r\n\r\n") != std::string::npos) ++requests_;
            }
        }
    }

    Socket listener_ = kNone;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::atomic<int> open_{0};
    std::vector<Socket> clients_;
};

}  // namespace reporter_test
