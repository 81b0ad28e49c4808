// Every configuration reader on arbitrary text: it ends with its tables
// within their limits and in their stored forms, or with a start-up error
// or a conversion error, never with anything else.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/config_loader.h"
#include "host/text_reader.h"
#include "net/conversion_error.h"

namespace {

// Compares against the ASCII ranges only, so bytes above 127 count as neither upper nor lower case
// and can't fail a check.
bool HasLowerCase(const std::string& text) {
  for (char c : text) if (c >= 'a' && c <= 'z') return true;
  return false;
}
bool HasUpperCase(const std::string& text) {
  for (char c : text) if (c >= 'A' && c <= 'Z') return true;
  return false;
}

// Swallows just the two errors a reader may end with. Any other exception leaves the target and is
// reported by the fuzzer as a crash. When a reader throws, the checks after it in the same
// callable are skipped.
template <typename Read>
void Guarded(Read read) {
  try {
    read();
  } catch (const tarnwick::StartupError&) {
  } catch (const tarnwick::ConversionError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Built with an explicit size, so zero bytes inside the input are kept.
  std::string text(reinterpret_cast<const char*>(data), size);
  // Each reader gets its own TextReader and Guarded call, so an error in one neither uses up the
  // text nor stops the others.
  Guarded([&] {
    tarnwick::TextReader reader(text);
    tarnwick::ServerConfig config;
    tarnwick::ReadSettings(reader, config, "TARNWICK.INI");
    if (config.myip.find('.') != std::string::npos) std::abort();
  });
  Guarded([&] {
    tarnwick::TextReader reader(text);
    std::vector<tarnwick::FtpUser> users;
    tarnwick::ReadFtpUsers(reader, users, "ftpusers.ini");
    if (users.size() > tarnwick::kMaxFtpUsers) std::abort();
    for (const auto& user : users) {
      if (user.name.empty() || HasUpperCase(user.name)) std::abort();
      // The test for an empty root has to come first, because back() on an empty string is
      // undefined.
      if (!user.rootDir.empty() && user.rootDir.back() == '\\') std::abort();
    }
  });
  Guarded([&] {
    tarnwick::TextReader reader(text);
    std::vector<tarnwick::VirtualHost> hosts;
    tarnwick::ReadVirtualHosts(reader, hosts, "vhosts.ini");
    if (hosts.size() > tarnwick::kMaxVirtualHosts) std::abort();
    for (const auto& host : hosts) {
      if (HasUpperCase(host.hostName) || host.hostName.find(':') != std::string::npos) std::abort();
    }
  });
  Guarded([&] {
    tarnwick::TextReader reader(text);
    std::vector<tarnwick::MimeEntry> mimes;
    tarnwick::ReadMimeTypes(reader, mimes, "MIMES.INI");
    if (mimes.size() > tarnwick::kMaxMimeEntries) std::abort();
    for (const auto& mime : mimes) {
      // The two columns are stored in opposite case: extensions without lower-case letters,
      // content types without upper-case ones.
      if (mime.extension.empty() || HasLowerCase(mime.extension) || HasUpperCase(mime.contentType)) std::abort();
    }
  });
  return 0;
}
