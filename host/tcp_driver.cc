// PLACEHOLDER: replaced by the real implementation of this module.
#include "host/tcp_driver.h"
namespace tarnwick {
struct EmulatedTcpDriver::Impl {};
EmulatedTcpDriver::EmulatedTcpDriver(FarMemory&, TcpDriverOptions) : impl_(std::make_unique<Impl>()) {}
EmulatedTcpDriver::~EmulatedTcpDriver() = default;
void EmulatedTcpDriver::HandleInterrupt(RegisterBlock&) {}
void EmulatedTcpDriver::WaitForActivity(int, int) {}
bool EmulatedTcpDriver::TakeActivity() { return false; }
int EmulatedTcpDriver::OpenSocketCount() const { return 0; }
void EmulatedTcpDriver::CloseAll() {}
std::string HostErrorText(int) { return {}; }
}  // namespace tarnwick
