// A listening TCP socket on 127.0.0.1 at a port the system picks, for the
// small scripted servers of the tests (Winsock is started and stopped with it).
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

#include <string>

namespace testnet {

#ifdef _WIN32
using Socket = SOCKET;
inline constexpr Socket kNoSocket = INVALID_SOCKET;
inline void CloseSocket(Socket s) { closesocket(s); }
#else
using Socket = int;
inline constexpr Socket kNoSocket = -1;
inline void CloseSocket(Socket s) { close(s); }
#endif

// Owns one listening socket; copies are deleted because the destructor closes it and, on Windows,
// calls WSACleanup, which must pair with this object's own WSAStartup.
class LoopbackListener {
public:
    LoopbackListener() {
#ifdef _WIN32
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
#endif
        socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (socket_ == kNoSocket) return;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the system choose a free port, read back with getsockname below.
        addr.sin_port = 0;
        // On any failure the socket is closed and ok() is false, with port() left at 0.
        if (bind(socket_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(socket_, 16) != 0) {
            CloseSocket(socket_);
            socket_ = kNoSocket;
            return;
        }
        // The bound address is read back into addr, whose port field then holds the chosen port in
        // network byte order, hence ntohs.
        socklen_t length = sizeof addr;
        getsockname(socket_, reinterpret_cast<sockaddr*>(&addr), &length);
        port_ = ntohs(addr.sin_port);
    }

    ~LoopbackListener() {
        if (socket_ != kNoSocket) CloseSocket(socket_);
#ifdef _WIN32
        WSACleanup();
#endif
    }

    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    bool ok() const { return socket_ != kNoSocket; }
    Socket socket() const { return socket_; }
    int port() const { return port_; }
    // Built from the port alone, so it only means something when ok() is true.
    std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    Socket socket_ = kNoSocket;
    int port_ = 0;
};

}  // namespace testnet
