// PLACEHOLDER: replaced by the real implementation of this module.
#include "net/socket_layer.h"
namespace tarnwick {
SocketLayer::SocketLayer(Machine& machine) : machine_(machine) {}
int SocketLayer::TcpStartup(std::int16_t&) { return 0; }
void SocketLayer::SetDriverTimeout(double) {}
SocketHandle SocketLayer::TcpListen(std::int32_t) { return kNoConnection; }
SocketHandle SocketLayer::TcpConnect(std::string_view, std::int32_t) { return kNoConnection; }
SocketState SocketLayer::TcpStatus(SocketHandle) { return 0; }
std::string SocketLayer::TcpPeerAddress(SocketHandle) { return "0.0.0.0"; }
std::string SocketLayer::TcpRead(SocketHandle) { return {}; }
void SocketLayer::TcpWrite(SocketHandle, std::string_view) {}
void SocketLayer::SendLine(SocketHandle, std::string_view) {}
void SocketLayer::TcpClose(SocketHandle) {}
void SocketLayer::TcpPoll() {}
std::int64_t SocketLayer::TcpQueuedBytes(SocketHandle) { return 0; }
void SocketLayer::Call() {}
void SocketLayer::WriteOnce(SocketHandle, std::string_view) {}
}  // namespace tarnwick
