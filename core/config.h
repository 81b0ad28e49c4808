// The settings and tables the server reads once at start-up from its
// working directory: TARNWICK.INI into ServerConfig, ftpusers.ini into
// FtpUser records, vhosts.ini into VirtualHost records and MIMES.INI into
// MimeEntry records.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick {

constexpr std::size_t kMaxFtpUsers = 10;
constexpr std::size_t kMaxVirtualHosts = 100;
constexpr std::size_t kMaxMimeEntries = 100;
constexpr std::int16_t kDefaultTimeoutFtp = 5;  // minutes
constexpr std::int16_t kDefaultHttpBusyLimit = 5;  // seconds
constexpr std::int16_t kDefaultHttpShare = 4;      // slots
constexpr std::int16_t kDefaultTimeoutLogin = 60;  // seconds
constexpr std::int16_t kDefaultLoginFailures = 5;
constexpr std::int16_t kDefaultLoginWindow = 300;  // seconds
constexpr std::int16_t kDefaultLoginDelay = 2;     // seconds
constexpr std::int32_t kDefaultPassBudget = 1024 * 1024;  // bytes
constexpr std::int16_t kDefaultFtpShare = 4;       // slots

struct ServerConfig {
  std::int16_t porthttp = 80;
  std::string docroot = "htdocs";
  std::int16_t lastHttpSlot = 7;  // number of HTTP slots minus one
  std::int16_t tcpdrv = 97;
  std::int16_t pktlen = 1450;
  std::string myip;  // comma form: 127,0,0,1
  std::string bindip;  // dotted form: 127.0.0.1; empty: every local address
  std::size_t bindipLine = 0;  // the TARNWICK.INI line bindip came from
  std::int16_t lastFtpSlot = 7;
  std::int16_t portftp = 21;
  std::int16_t portdata = 60;
  std::int16_t timeoutftp = kDefaultTimeoutFtp;
  bool browsedir = false;  // read, used by nothing
  // While clients wait because every HTTP slot is busy: the seconds a
  // request may take to complete (from the connect) and a reader may take
  // nothing, and the most slots one address may hold while clients from
  // other addresses wait. 0 or less turns each off.
  std::int16_t httpbusylimit = kDefaultHttpBusyLimit;
  std::int16_t httpshare = kDefaultHttpShare;
  // Seconds an FTP session has to log in; 0 or less: no limit.
  std::int16_t timeoutlogin = kDefaultTimeoutLogin;
  // Failed FTP logins from one address within loginwindow seconds after
  // which its further attempts are refused, each after logindelay seconds,
  // for the rest of the window; loginfailures or loginwindow 0 or less: no
  // refusal.
  std::int16_t loginfailures = kDefaultLoginFailures;
  std::int16_t loginwindow = kDefaultLoginWindow;
  std::int16_t logindelay = kDefaultLoginDelay;
  // Bytes one slot may move on one pass (chunks of pktlen, as many as its
  // connection takes at once, or what an upload holds); below pktlen counts
  // as pktlen, which gives one chunk per pass.
  std::int32_t passbudget = kDefaultPassBudget;
  // The most FTP slots one address may hold while a client from another
  // address waits because every slot is busy; 0 or less: no limit.
  std::int16_t ftpshare = kDefaultFtpShare;
};

// The bytes a slot may move on one pass: passbudget, but never less than
// one chunk.
inline std::int64_t PassBudgetBytes(const ServerConfig& config) {
  return std::max<std::int64_t>(config.passbudget, config.pktlen);
}

struct FtpUser {
  std::string name;         // lower case
  std::string password;     // as written, "*" for any, or a crypt(3) hash
  std::string permissions;  // letters as written
  std::string rootDir;      // trailing backslashes removed
};

struct VirtualHost {
  std::string hostName;  // lower case, no port
  std::string docRoot;   // as written
};

struct MimeEntry {
  std::string extension;    // upper case, no dot
  std::string contentType;  // lower case
};

}  // namespace tarnwick
