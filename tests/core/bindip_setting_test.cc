// The bindip setting: read like myip (dotted or comma), the line it came
// from kept so that a value that cannot work is named with its line.
#include <gtest/gtest.h>

#include <string>

#include "core/config_loader.h"
#include "host/text_reader.h"

namespace tarnwick {
namespace {

// The settings of `text` and the message CheckSettings stops with ("" when none).
std::string Check(const std::string& text, ServerConfig& config) {
  TextReader reader(text);
  ReadSettings(reader, config, kSettingsFile);
  try {
    CheckSettings(config);
  } catch (const StartupError& error) {
    return error.what();
  }
  return "";
}

TEST(BindipSettingTest, ReadDottedOrCommaAndCheckedWithItsLine) {
  struct Case {
    std::string text, bindip;
    std::size_t line;
    std::string message;
  };
  const Case kCases[] = {
      {"porthttp 80\r\n", "", 0, ""},
      {"bindip 127.0.0.2\r\n", "127.0.0.2", 1, ""},
      {"BindIP 127,0,0,3\r\n", "127.0.0.3", 1, ""},
      {"bindip 0.0.0.0\r\n", "0.0.0.0", 1, ""},
      {"# here\r\nbindip 10.0.0.1\r\nbindip 127.0.0.1\r\n", "127.0.0.1", 3, ""},
      {"bindip 127.0.0.1\r\nbindip\r\n", "", 2, ""},  // a later empty line: every address again
      {"\r\n\r\nbindip 127.0.0\r\n", "127.0.0", 3, "TARNWICK.INI line 3: bindip 127.0.0 is not four numbers from 0 to 255"},
      {"bindip 127.0.0.256\r\n", "127.0.0.256", 1,
       "TARNWICK.INI line 1: bindip 127.0.0.256 is not four numbers from 0 to 255"},
      {"bindip localhost\r\n", "localhost", 1, "TARNWICK.INI line 1: bindip localhost is not four numbers from 0 to 255"},
      {"bindip 127.0.0.1 # me\r\n", "127.0.0.1 # me", 1,
       "TARNWICK.INI line 1: bindip 127.0.0.1 # me is not four numbers from 0 to 255"},
  };
  for (const Case& c : kCases) {
    ServerConfig config;
    EXPECT_EQ(Check(c.text, config), c.message) << c.text;
    EXPECT_EQ(config.bindip, c.bindip) << c.text;
    EXPECT_EQ(config.bindipLine, c.line) << c.text;
  }
}

}  // namespace
}  // namespace tarnwick
