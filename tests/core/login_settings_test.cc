// The settings that bound FTP logins: their defaults and how they are read.
#include <gtest/gtest.h>

#include <string>

#include "core/config.h"
#include "core/config_loader.h"
#include "host/text_reader.h"

namespace tarnwick {
namespace {

// Each call reads into a fresh ServerConfig, so a field the text does not name keeps its default
// and no case sees another's values. An empty text therefore yields the defaults themselves.
ServerConfig Settings(const std::string& text) {
  TextReader reader(text);
  ServerConfig config;
  ReadSettings(reader, config, "TARNWICK.INI");
  return config;
}

TEST(LoginSettingsTest, DefaultsAndReadValues) {
  struct Case {
    std::string text;
    std::int16_t ServerConfig::*field;
    std::int16_t expected;
  };
  // TimeoutLogin and timeoutlogin reach the same field, so keys match in either case. Zero and -1
  // come through as written instead of falling back to 60.
  const Case kCases[] = {
      {"", &ServerConfig::timeoutlogin, 60},
      {"TimeoutLogin 90\r\n", &ServerConfig::timeoutlogin, 90},
      {"timeoutlogin 0\r\n", &ServerConfig::timeoutlogin, 0},
      {"timeoutlogin -1\r\n", &ServerConfig::timeoutlogin, -1},
      {"", &ServerConfig::loginfailures, 5},
      {"", &ServerConfig::loginwindow, 300},
      {"", &ServerConfig::logindelay, 2},
      {"LoginFailures 10\r\n", &ServerConfig::loginfailures, 10},
      {"loginwindow 3600\r\n", &ServerConfig::loginwindow, 3600},
      {"logindelay 0\r\n", &ServerConfig::logindelay, 0},
  };
  for (const Case& c : kCases) EXPECT_EQ(Settings(c.text).*c.field, c.expected) << c.text;
}

}  // namespace
}  // namespace tarnwick
