#include "host/password_hash.h"

#include <crypt.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace tarnwick {
namespace {

constexpr const char* kPreferredMethod = "$y$";  // yescrypt
constexpr const char* kFallbackMethod = "$6$";   // SHA-512 crypt
constexpr std::size_t kMaxPasswordLength = 1024;

// crypt_r of `phrase` with `setting`; empty when libcrypt refuses (it
// returns a failure token beginning with "*" or nothing).
std::string CryptText(const std::string& phrase, const std::string& setting) {
  auto data = std::make_unique<crypt_data>();
  std::memset(data.get(), 0, sizeof(crypt_data));
  const char* hashed = crypt_r(phrase.c_str(), setting.c_str(), data.get());
  if (hashed == nullptr || hashed[0] == '*' || hashed[0] == '\0') return {};
  return hashed;
}

// Comparison that takes as long whatever the first differing byte.
bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

// One line from standard input without its line end; false at the end.
bool ReadInputLine(std::string& line) {
  line.clear();
  char c = 0;
  while (line.size() <= kMaxPasswordLength) {
    ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n <= 0) return !line.empty();
    if (c == '\n') return true;
    if (c != '\r') line.push_back(c);
  }
  return true;
}

// A line read from the terminal with echo turned off for the read.
bool ReadHidden(const char* prompt, std::string& line) {
  std::fputs(prompt, stderr);
  std::fflush(stderr);
  termios saved{};
  bool restore = tcgetattr(STDIN_FILENO, &saved) == 0;
  if (restore) {
    termios quiet = saved;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    quiet.c_lflag |= ECHONL;
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  bool read = ReadInputLine(line);
  if (restore) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  return read;
}

}  // namespace

bool MayBePasswordHash(std::string_view stored) {
  // Only the "$id$" forms count: a plain password that happens to look like
  // an old DES hash keeps working as written.
  if (stored.size() < 3 || stored.front() != '$' || stored.find('\0') != std::string_view::npos) return false;
  return crypt_checksalt(std::string(stored).c_str()) != CRYPT_SALT_INVALID;
}

bool IsPasswordHash(std::string_view stored) {
  if (!MayBePasswordHash(stored)) return false;
  // A complete hash reproduces its own length; a bare setting ("$6$salt")
  // would come back longer and is read as a plain password.
  std::string probe = CryptText("", std::string(stored));
  return !probe.empty() && probe.size() == stored.size();
}

bool PasswordMatches(std::string_view stored, std::string_view given) {
  if (!MayBePasswordHash(stored)) return stored == given;
  // A NUL cannot be hashed, and a value that may be a hash holds none.
  if (given.find('\0') != std::string_view::npos) return false;
  // One hash per check: the hash of the given password tells by its length
  // whether the stored value is a complete hash (a method's output has the
  // same length whatever the password), so no probe is hashed first. A bare
  // setting ("$6$salt") comes back longer and is a plain password.
  std::string hashed = CryptText(std::string(given), std::string(stored));
  if (!hashed.empty()) return hashed.size() == stored.size() ? SameText(hashed, stored) : stored == given;
  // Refused (a password too long for the method): a complete hash must not
  // then be matched by its own text, so only a value that is no hash is
  // compared as written.
  return !IsPasswordHash(stored) && stored == given;
}

std::string HashPassword(std::string_view password) {
  if (password.find('\0') != std::string_view::npos) return {};
  for (const char* method : {kPreferredMethod, kFallbackMethod}) {
    char* setting = crypt_gensalt_ra(method, 0, nullptr, 0);
    if (setting == nullptr) continue;
    std::string hashed = CryptText(std::string(password), setting);
    std::free(setting);
    if (!hashed.empty()) return hashed;
  }
  return {};
}

int RunHashPasswordCommand() {
  std::string password;
  if (isatty(STDIN_FILENO)) {
    std::string again;
    if (!ReadHidden("Password: ", password) || !ReadHidden("Again: ", again)) return 1;
    if (password != again) {
      std::fputs("The two passwords differ.\n", stderr);
      return 1;
    }
  } else if (!ReadInputLine(password)) {
    std::fputs("No password given.\n", stderr);
    return 1;
  }
  if (password.size() > kMaxPasswordLength) {
    std::fputs("The password is too long.\n", stderr);
    return 1;
  }
  std::string hashed = HashPassword(password);
  if (hashed.empty()) {
    std::fputs("The password could not be hashed.\n", stderr);
    return 1;
  }
  std::printf("%s\n", hashed.c_str());
  return 0;
}

}  // namespace tarnwick
