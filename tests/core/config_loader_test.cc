/*
 * Pins down what start-up makes of its configuration: the settings, the FTP accounts, the virtual
 * hosts and the content types. Small wrappers hand a text to one reader and return a freshly
 * filled result, so table cases share no state. StartupMessage turns a thrown StartupError into
 * its text, which lets a refusal be compared as a plain string. Reading and checking are separate
 * steps: the readers judge one line or record at a time, CheckSettings judges the finished
 * settings against each other. The last group works mainly on real files in a TestServer
 * directory, where the loaders also have to find or create them.
 */
#include "core/config_loader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "host/text_reader.h"
#include "tests/support/test_server.h"

namespace tarnwick {
namespace {

// Runs the reader without CheckSettings, so a case can look at a stored value that would not be
// workable at start-up. Fields the text does not mention keep the defaults of a new ServerConfig.
ServerConfig Settings(std::string text) {
  TextReader reader(std::move(text));
  ServerConfig config;
  ReadSettings(reader, config, "TARNWICK.INI");
  return config;
}

// The message of the StartupError that `run` throws, or "" when none.
std::string StartupMessage(const std::function<void()>& run) {
  // Catches StartupError alone. Any other exception leaves through here and fails the test, so a
  // ConversionError that a reader let slip would not pass for a refusal.
  try {
    run();
  } catch (const StartupError& error) {
    return error.what();
  }
  return "";
}

// The slot settings hold the index of the last slot, not a count: 7 stands for eight slots, 0 to
// 7. The constant is also compared with a literal 5, because comparing the field with the constant
// alone would pass after any change to both.
TEST(ReadSettingsTest, DefaultsWithoutLines) {
  ServerConfig config = Settings("");
  EXPECT_EQ(config.porthttp, 80);
  EXPECT_EQ(config.docroot, "htdocs");
  EXPECT_EQ(config.lastHttpSlot, 7);
  EXPECT_EQ(config.tcpdrv, 97);
  EXPECT_EQ(config.pktlen, 1450);
  EXPECT_EQ(config.myip, "");
  EXPECT_EQ(config.lastFtpSlot, 7);
  EXPECT_EQ(config.portftp, 21);
  EXPECT_EQ(config.portdata, 60);
  EXPECT_EQ(config.timeoutftp, kDefaultTimeoutFtp);
  EXPECT_EQ(kDefaultTimeoutFtp, 5);
}

// A value goes through as a double and is rounded last, with ties to even. For the slot settings
// the 1 is subtracted before rounding: maxhttp 3.5 becomes 2.5 and then 2, whereas rounding first
// would give 4 and then 3. maxhttp 0 gives -1, which means no slots.
TEST(ReadSettingsTest, NumericLines) {
  struct Case {
    std::string text;
    // A pointer to member lets one table cover many settings, but it fixes the field type to 16
    // bits. A 32-bit setting such as passbudget needs a table of its own.
    std::int16_t ServerConfig::*field;
    std::int16_t expected;
  };
  const Case kCases[] = {
      {"PortHTTP     8080\r\n", &ServerConfig::porthttp, 8080},  // mixed-case key, several blanks
      {"   porthttp 8081   \r\n", &ServerConfig::porthttp, 8081},
      {"porthttp 80 # remark\r\n", &ServerConfig::porthttp, 80},  // only the leading number counts
      {"porthttp 80.5\r\n", &ServerConfig::porthttp, 80},         // ties to even
      {"porthttp 81.5\r\n", &ServerConfig::porthttp, 82},
      {"porthttp 80.51\r\n", &ServerConfig::porthttp, 81},
      {"porthttp web\r\n", &ServerConfig::porthttp, 0},           // not a number
      {"porthttp\r\n", &ServerConfig::porthttp, 0},               // no value
      {"porthttp &H50\r\n", &ServerConfig::porthttp, 80},
      {"porthttp 32767\r\n", &ServerConfig::porthttp, 32767},
      {"porthttp -32768\r\n", &ServerConfig::porthttp, -32768},
      {"porthttp 1\r\nporthttp 2\r\n", &ServerConfig::porthttp, 2},  // the later line wins
      {"#porthttp 1\r\n", &ServerConfig::porthttp, 80},           // a remark line
      {"porthttp\t90\r\n", &ServerConfig::porthttp, 80},          // a tab does not separate: unknown key
      {"maxhttp 1\r\n", &ServerConfig::lastHttpSlot, 0},
      {"maxhttp 0\r\n", &ServerConfig::lastHttpSlot, -1},
      {"maxhttp 8\r\n", &ServerConfig::lastHttpSlot, 7},
      {"maxhttp 3.5\r\n", &ServerConfig::lastHttpSlot, 2},        // 2.5 after the subtraction
      {"MAXFTP 2\n", &ServerConfig::lastFtpSlot, 1},
      {"tcpdrv 0\r\n", &ServerConfig::tcpdrv, 0},                 // 97 only after the driver probe
      {"tcpdrv 96\r", &ServerConfig::tcpdrv, 96},
      {"pktlen 512", &ServerConfig::pktlen, 512},
      {"portftp 2121\r\n", &ServerConfig::portftp, 2121},
      {"portdata 30000\r\n", &ServerConfig::portdata, 30000},
      {"timeoutftp 10\r\n", &ServerConfig::timeoutftp, 10},
      {"timeoutftp\r\n", &ServerConfig::timeoutftp, 0},
      {"", &ServerConfig::httpbusylimit, 5},
      {"HttpBusyLimit 2\r\n", &ServerConfig::httpbusylimit, 2},
      {"httpbusylimit 0\r\n", &ServerConfig::httpbusylimit, 0},
      {"", &ServerConfig::httpshare, 4},
      {"httpshare 6\r\n", &ServerConfig::httpshare, 6},
      {"httpshare -1\r\n", &ServerConfig::httpshare, -1},
      {"", &ServerConfig::ftpshare, 4},
      {"FtpShare 2\r\n", &ServerConfig::ftpshare, 2},
      {"ftpshare 0\r\n", &ServerConfig::ftpshare, 0},
  };
  for (const Case& c : kCases) EXPECT_EQ(Settings(c.text).*c.field, c.expected) << c.text;
}

// passbudget is read in 32 bits; what a pass may move is never below one
// chunk.
TEST(ReadSettingsTest, PassBudget) {
  // Two results per case, because the stored setting and the amount derived from it may differ:
  // passbudget 0 stays 0 in the settings, while the derived amount rises to 1450, the default
  // pktlen.
  struct Case {
    std::string text;
    std::int32_t passbudget;
    std::int64_t bytesPerPass;
  };
  const Case kCases[] = {
      {"", 1048576, 1048576},
      {"passbudget 1450\r\n", 1450, 1450},            // one chunk per pass
      {"passbudget 65536\r\n", 65536, 65536},
      {"pktlen 512\r\npassbudget 100\r\n", 100, 512},  // below pktlen: pktlen
      {"passbudget 0\r\n", 0, 1450},
      {"passbudget -5\r\n", -5, 1450},
  };
  for (const Case& c : kCases) {
    ServerConfig config = Settings(c.text);
    EXPECT_EQ(config.passbudget, c.passbudget) << c.text;
    // The floor is the pktlen of the same settings, not a constant: with pktlen 512 a passbudget
    // of 100 gives 512 bytes.
    EXPECT_EQ(PassBudgetBytes(config), c.bytesPerPass) << c.text;
  }
}

// A text value runs to the end of the line, so docroot keeps its inner blanks and even a # that
// would look like a remark. myip is stored with commas in place of dots, and a later myip without
// a value clears an earlier one. The lone backslash of docroot is kept here, unlike the root of an
// FTP account, which loses it.
TEST(ReadSettingsTest, TextLines) {
  struct Case {
    std::string text;
    std::string docroot, myip;
    bool browsedir;
  };
  const Case kCases[] = {
      {"docroot  C:\\Web # not a remark\r\n", "C:\\Web # not a remark", "", false},
      {"DocRoot \\\r\n", "\\", "", false},
      {"myip 127.0.0.1\r\n", "htdocs", "127,0,0,1", false},
      {"myip\r\n", "htdocs", "", false},
      {"myip 1.2.3.4\r\nmyip\r\n", "htdocs", "", false},
      {"browsedir YES\r\n", "htdocs", "", true},
      {"browsedir no\r\nunknown key\r\n", "htdocs", "", false},
  };
  for (const Case& c : kCases) {
    ServerConfig config = Settings(c.text);
    EXPECT_EQ(config.docroot, c.docroot) << c.text;
    EXPECT_EQ(config.myip, c.myip) << c.text;
    EXPECT_EQ(config.browsedir, c.browsedir) << c.text;
  }
}

// Empty lines, remarks and unknown keys all count towards the line number, and the message shows
// the value as it was written. The limit applies after subtraction and rounding: maxhttp 8.6 gives
// 7.6, then 8, which is past the last index 7. In the same way maxftp -32768 fails because -32769
// does not fit 16 bits. 1e999 exceeds even a double and still gets the ordinary overflow message.
TEST(ReadSettingsTest, RefusedLinesNameFileLineAndValue) {
  struct Case {
    std::string text, message;
  };
  const Case kCases[] = {
      {"# ports\r\n\r\nporthttp 80\r\nmaxhttp 9\r\n", "TARNWICK.INI line 4: maxhttp 9 is above the limit of 8 slots"},
      {"maxftp 12\n", "TARNWICK.INI line 1: maxftp 12 is above the limit of 8 slots"},
      {"maxhttp 8.6\n", "TARNWICK.INI line 1: maxhttp 8.6 is above the limit of 8 slots"},
      {"x\nporthttp 40000\n", "TARNWICK.INI line 2: porthttp 40000 does not fit a 16-bit number (overflow)"},
      {"pktlen -32769\n", "TARNWICK.INI line 1: pktlen -32769 does not fit a 16-bit number (overflow)"},
      {"portdata 1e999\n", "TARNWICK.INI line 1: portdata 1e999 does not fit a 16-bit number (overflow)"},
      {"passbudget 3e9\n", "TARNWICK.INI line 1: passbudget 3e9 does not fit a 32-bit number (overflow)"},
      {"maxftp -32768\n", "TARNWICK.INI line 1: maxftp -32768 does not fit a 16-bit number (overflow)"},
      {"\r\ndocroot\r\n", "TARNWICK.INI line 2: docroot is empty; it would serve the whole file system"},
      {"docroot    \r\n", "TARNWICK.INI line 1: docroot is empty; it would serve the whole file system"},
  };
  // The settings returned are dropped; what counts is the exception on the way. A line wrongly
  // accepted shows up as an empty message.
  for (const Case& c : kCases) EXPECT_EQ(StartupMessage([&] { Settings(c.text); }), c.message) << c.text;
}

std::vector<FtpUser> Users(std::string text) {
  TextReader reader(std::move(text));
  std::vector<FtpUser> users;
  ReadFtpUsers(reader, users, "ftpusers.ini");
  return users;
}

TEST(ReadFtpUsersTest, Records) {
  struct Case {
    std::string text;
    std::vector<std::string> fields;  // name, password, permissions, root of each account
  };
  const Case kCases[] = {
      {"", {}},
      {"Alice,  secret  ,rwd, \\root\\\r\n", {"alice", "secret", "rwd", " \\root"}},
      {"bob,*,r,C:\\\r\n", {"bob", "*", "r", "C:"}},           // an explicit drive root passes
      {"bob,*,r,\\\\\r\n", {"bob", "*", "r", ""}},             // so does a lone backslash
      {"bob,*,r,C:\\a,b\\c\r\n", {"bob", "*", "r", "C:\\a,b\\c"}},  // the rest of the line, commas included
      {"\"Eve, Q\",\"p,w\",rl,\\e\r\n", {"eve, q", "p,w", "rl", "\\e"}},
      {"carol,pw,r\r\n\\home\\carol\r\n", {"carol", "pw", "r", "\\home\\carol"}},  // three fields: next line is the root
      {"carol\r\npw\r\nr\r\n\\c\r\n", {"carol", "pw", "r", "\\c"}},  // a record spread over lines
      {"dave,\r\nr\r\n\\d\r\n", {"dave", "", "r", "\\d"}},  // a comma, then the line end: an empty field
      {"a,1,r,\\a\r\n\r\n", {"a", "1", "r", "\\a"}},            // an empty line ending the file
      {"a,1,r,\\a\r\n\r\nb,2,r,\\b\r\n", {"a", "1", "r", "\\a"}},  // an empty line ends the list
      {"a,1,r,\\a\r\n   \r\nb,2,r,\\b\r\n", {"a", "1", "r", "\\a"}},
      {"a,1,r,\\a\r\n,2,r,\\b\r\nc,3,r,\\c\r\n", {"a", "1", "r", "\\a"}},  // an empty name ends it too
      {"a,1,r,\\a", {"a", "1", "r", "\\a"}},                    // no line end after the last record
      {"a,1,r,\\a\nb,2,w,\\b\r", {"a", "1", "r", "\\a", "b", "2", "w", "\\b"}},
  };
  // Four strings per account go into one flat list, so a single comparison covers the number of
  // accounts, their order and their contents.
  for (const Case& c : kCases) {
    std::vector<std::string> fields;
    for (const FtpUser& user : Users(c.text)) {
      fields.insert(fields.end(), {user.name, user.password, user.permissions, user.rootDir});
    }
    EXPECT_EQ(fields, c.fields) << c.text;
  }
}

TEST(ReadFtpUsersTest, TenAccountsFitAndAnEleventhIsRefused) {
  std::string text;
  for (int i = 1; i <= 10; ++i) text.append("user").append(std::to_string(i)).append(",pw,r,\\u\r\n");
  EXPECT_EQ(Users(text).size(), 10u);
  EXPECT_EQ(StartupMessage([&] { Users(text + "late,pw,r,\\late\r\n"); }),
            "ftpusers.ini line 11: account late is above the limit of 10 accounts");
}

TEST(ReadFtpUsersTest, RefusedRecords) {
  struct Case {
    std::string text, message;
  };
  const Case kCases[] = {
      {"a,1,r,\\a\r\nbob,pw,r\r\n", "ftpusers.ini line 2: Input past end of file"},
      {"bob,pw,r", "ftpusers.ini line 1: Input past end of file"},
      {"bob,pw\r\n", "ftpusers.ini line 1: Input past end of file"},
      {"bob", "ftpusers.ini line 1: Input past end of file"},
      {"bob,pw,r,\r\n", "ftpusers.ini line 1: account bob has an empty root directory"},
      {"a,1,r,\\a\r\nBob,pw,r\r\n\r\n", "ftpusers.ini line 2: account bob has an empty root directory"},
  };
  for (const Case& c : kCases) EXPECT_EQ(StartupMessage([&] { Users(c.text); }), c.message) << c.text;
}

std::vector<VirtualHost> Hosts(std::string text) {
  TextReader reader(std::move(text));
  std::vector<VirtualHost> vhosts;
  ReadVirtualHosts(reader, vhosts, "vhosts.ini");
  return vhosts;
}

// The host name ends at the first blank, loses everything from its first colon and is lowered in
// case; the document root is the rest of the line with its case and inner blanks kept. Empty lines
// are skipped here, whereas in the account list they end the reading.
TEST(ReadVirtualHostsTest, Lines) {
  struct Case {
    std::string text;
    std::vector<std::string> fields;  // host name, document root of each entry
  };
  const Case kCases[] = {
      {"", {}},
      {"WWW.Example.COM:8080    C:\\Sites\\Example\r\n", {"www.example.com", "C:\\Sites\\Example"}},
      {"\r\n   \r\n  a.test  \\a  \r\n\r\nb.test \\b b\n", {"a.test", "\\a", "b.test", "\\b b"}},
      {"# \\remark\r\n", {"#", "\\remark"}},      // no comment lines
      {"a:1:2 \\a\r\n", {"a", "\\a"}},            // cut before the first colon
      {"a.test\t\\a x\r\n", {"a.test\t\\a", "x"}},  // a tab is an ordinary character
  };
  for (const Case& c : kCases) {
    std::vector<std::string> fields;
    for (const VirtualHost& host : Hosts(c.text)) fields.insert(fields.end(), {host.hostName, host.docRoot});
    EXPECT_EQ(fields, c.fields) << c.text;
  }
}

// The line "broken" has no document root and would stop start-up if it were read. That no error
// comes out shows that reading ends after entry 100, while the account and content type tables
// refuse an entry too many.
TEST(ReadVirtualHostsTest, EntriesPastTheHundredthAreNotRead) {
  std::string text;
  for (int i = 1; i <= 100; ++i) text.append("h").append(std::to_string(i)).append(" \\d\r\n");
  std::vector<VirtualHost> hosts = Hosts(text + "extra \\x\r\nbroken\r\n");
  // ASSERT rather than EXPECT, because back() on an empty list is undefined.
  ASSERT_EQ(hosts.size(), 100u);
  EXPECT_EQ(hosts.back().hostName, "h100");
}

TEST(ReadVirtualHostsTest, AHostWithoutDocumentRootIsRefused) {
  EXPECT_EQ(StartupMessage([] { Hosts("a.test \\a\r\n\r\nB.test:80   \r\n"); }),
            "vhosts.ini line 3: host b.test has no document root; it would serve the whole file system");
}

std::vector<MimeEntry> Mimes(std::string text) {
  TextReader reader(std::move(text));
  std::vector<MimeEntry> mimes;
  ReadMimeTypes(reader, mimes, "MIMES.INI");
  return mimes;
}

// The extension is trimmed and raised to upper case. The content type is lowered as a whole,
// parameters included, so charset=X becomes charset=x, and its leading blank stays.
TEST(ReadMimeTypesTest, Lines) {
  struct Case {
    std::string text;
    std::vector<std::string> fields;  // extension, content type of each entry
  };
  const Case kCases[] = {
      {"", {}},
      {"htm,Text/HTML\r\n", {"HTM", "text/html"}},
      {"HTM, text/html\r\n", {"HTM", " text/html"}},          // a blank after the comma is kept
      {"\r\ngif,image/gif\r\n\r\n", {"GIF", "image/gif"}},    // empty lines skipped
      {",png,image/png\r\n", {"PNG", "image/png"}},           // a leading comma: the remainder is read on
      {"  txt  ,text/plain; charset=X\n", {"TXT", "text/plain; charset=x"}},
      {"\"a,b\",x/y\r\n", {"A,B", "x/y"}},
      {"css\r\ntext/css\r\n", {"CSS", "text/css"}},           // no comma: the next line is the type
      {"js,application/javascript", {"JS", "application/javascript"}},
  };
  for (const Case& c : kCases) {
    std::vector<std::string> fields;
    for (const MimeEntry& mime : Mimes(c.text)) fields.insert(fields.end(), {mime.extension, mime.contentType});
    EXPECT_EQ(fields, c.fields) << c.text;
  }
}

TEST(ReadMimeTypesTest, LimitAndCutShortEntry) {
  std::string text;
  for (int i = 1; i <= 100; ++i) text.append("e").append(std::to_string(i)).append(",x/y\r\n");
  EXPECT_EQ(Mimes(text).size(), 100u);
  EXPECT_EQ(StartupMessage([&] { Mimes(text + "\r\nzip,application/zip\r\n"); }),
            "MIMES.INI line 102: content type ZIP is above the limit of 100 entries");
  EXPECT_EQ(StartupMessage([] { Mimes("htm,text/html\r\ncss\r\n"); }), "MIMES.INI line 2: Input past end of file");
}

// Each case changes the defaults just enough to reach an edge. The passive range runs from
// portdata to portdata plus the last FTP slot: 32760 + 7 is 32767, the highest port allowed. With
// a last slot of -1 there is no range, so portdata may equal porthttp, and without HTTP slots
// porthttp may equal portftp.
TEST(CheckSettingsTest, WorkableSettingsPass) {
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas in the table must not capture anything.
    void (*change)(ServerConfig&);
  };
  const Case kCases[] = {
      {"defaults", [](ServerConfig&) {}},
      {"myip", [](ServerConfig& c) { c.myip = "127,0,0,1"; }},
      {"myip edges", [](ServerConfig& c) { c.myip = "0,255,00,1"; }},
      {"tcpdrv 0", [](ServerConfig& c) { c.tcpdrv = 0; }},
      {"tcpdrv 255", [](ServerConfig& c) { c.tcpdrv = 255; }},
      {"pktlen 1", [](ServerConfig& c) { c.pktlen = 1; }},
      {"last passive port 32767", [](ServerConfig& c) { c.portdata = 32760; }},
      {"passive range just above portftp", [](ServerConfig& c) { c.portdata = 22; }},
      {"no FTP slots: no passive range", [](ServerConfig& c) { c.lastFtpSlot = -1; c.portdata = 80; }},
      {"no HTTP slots: the port is unused", [](ServerConfig& c) { c.lastHttpSlot = -1; c.porthttp = 21; }},
      {"one FTP slot", [](ServerConfig& c) { c.lastFtpSlot = 0; c.portdata = 32767; c.porthttp = 61; }},
  };
  for (const Case& c : kCases) {
    ServerConfig config;
    c.change(config);
    EXPECT_EQ(StartupMessage([&] { CheckSettings(config); }), "") << c.name;
  }
}

// Both ends of the passive range belong to it: 60 + 7 makes 67 a clash for porthttp, and a range
// from 14 ends exactly on portftp 21. The messages show myip with dots although the setting holds
// commas. A negative number follows its key without a blank, as in tcpdrv-1, because the number
// text carries a leading blank only when it is not negative.
TEST(CheckSettingsTest, SettingsThatCannotWorkAreNamed) {
  struct Case {
    void (*change)(ServerConfig&);
    const char* message;
  };
  const Case kCases[] = {
      {[](ServerConfig& c) { c.portdata = 32761; },
       "TARNWICK.INI: portdata 32761 with 8 FTP slots needs passive port 32768, above 32767"},
      {[](ServerConfig& c) { c.porthttp = 67; }, "TARNWICK.INI: porthttp 67 lies in the passive range portdata 60 to 67"},
      {[](ServerConfig& c) { c.portftp = 60; }, "TARNWICK.INI: portftp 60 lies in the passive range portdata 60 to 67"},
      {[](ServerConfig& c) { c.portdata = 14; }, "TARNWICK.INI: portftp 21 lies in the passive range portdata 14 to 21"},
      {[](ServerConfig& c) { c.porthttp = 21; }, "TARNWICK.INI: porthttp and portftp are both 21"},
      {[](ServerConfig& c) { c.tcpdrv = 256; }, "TARNWICK.INI: tcpdrv 256 is outside 0 to 255"},
      {[](ServerConfig& c) { c.tcpdrv = -1; }, "TARNWICK.INI: tcpdrv-1 is outside 0 to 255"},
      {[](ServerConfig& c) { c.pktlen = 0; }, "TARNWICK.INI: pktlen 0 is below 1; no send would carry a byte"},
      {[](ServerConfig& c) { c.pktlen = -5; }, "TARNWICK.INI: pktlen-5 is below 1; no send would carry a byte"},
      {[](ServerConfig& c) { c.myip = "127,0,0"; }, "TARNWICK.INI: myip 127.0.0 is not four numbers from 0 to 255"},
      {[](ServerConfig& c) { c.myip = "127,0,0,256"; }, "TARNWICK.INI: myip 127.0.0.256 is not four numbers from 0 to 255"},
      {[](ServerConfig& c) { c.myip = "1,2,3,4,5"; }, "TARNWICK.INI: myip 1.2.3.4.5 is not four numbers from 0 to 255"},
      {[](ServerConfig& c) { c.myip = "1,2,,4"; }, "TARNWICK.INI: myip 1.2..4 is not four numbers from 0 to 255"},
      {[](ServerConfig& c) { c.myip = "host,example"; }, "TARNWICK.INI: myip host.example is not four numbers from 0 to 255"},
      {[](ServerConfig& c) { c.myip = "1,2,3,4 # me"; }, "TARNWICK.INI: myip 1.2.3.4 # me is not four numbers from 0 to 255"},
      {[](ServerConfig& c) { c.docroot = ""; }, "TARNWICK.INI: docroot is empty; it would serve the whole file system"},
  };
  for (const Case& c : kCases) {
    ServerConfig config;
    c.change(config);
    EXPECT_EQ(StartupMessage([&] { CheckSettings(config); }), c.message);
  }
}

}  // namespace
}  // namespace tarnwick

namespace tarnwick {
namespace {

using testing::TestServer;

// Makes a file or directory immutable (chattr +i) for its lifetime, so that
// even root cannot write to it.
class Immutable {
 public:
  // Whether the flag could be set is remembered, not enforced, since chattr depends on the rights
  // of the process and on the file system. The tests declare this object after their TestServer,
  // so it is destroyed first and the flag is gone before the server's own clean-up runs.
  explicit Immutable(std::string path) : path_(std::move(path)), applied_(Chattr("+i")) {}
  ~Immutable() {
    if (applied_) Chattr("-i");
  }
  // To be asked before relying on the protection: without the flag a write would succeed and the
  // test would prove nothing.
  bool applied() const { return applied_; }

 private:
  // True when the shell reports exit status 0. A failure is an expected outcome, so its error
  // output is discarded, and the quotes keep a path with blanks in one piece.
  bool Chattr(const char* flag) const {
    return std::system(("chattr " + std::string(flag) + " '" + path_ + "' 2>/dev/null").c_str()) == 0;
  }

  // Must stay declared before applied_: members are initialised in declaration order, and the
  // initialiser of applied_ already runs chattr on this path.
  std::string path_;
  bool applied_;
};

TEST(LoadFilesTest, TestServerPortsPassTheStartUpChecks) {
  // Tests write the test server's ports into TARNWICK.INI and start it; a
  // draw that put one port inside the passive range failed start-up now and
  // then. Enough draws to catch a collision of a few in ten thousand.
  for (int draw = 0; draw < 2000; ++draw) {
    ServerConfig config;
    testing::PickServerPorts(config, false);
    // ASSERT ends the test at the first bad draw and prints its number.
    ASSERT_EQ(StartupMessage([&] { CheckSettings(config); }), "") << draw;
  }
}

TEST(LoadFilesTest, MissingFilesAreCreatedEmptyAndGiveDefaults) {
  TestServer t;
  // Old values are planted first, so the test also shows that a load replaces what the server
  // held: porthttp must return to 80 and the account "old" must vanish, even though the files are
  // empty.
  t.server.config.porthttp = 1;
  t.server.users.push_back(FtpUser{"old", "", "", "\\"});
  EnsureFileExists(t.files, kWelcomeFile);
  LoadSettings(t.server);
  LoadFtpUsers(t.server);
  LoadVirtualHosts(t.server);
  LoadMimeTypes(t.server);
  EXPECT_EQ(t.server.config.porthttp, 80);
  EXPECT_EQ(t.server.config.timeoutftp, 5);
  EXPECT_TRUE(t.server.users.empty());
  EXPECT_TRUE(t.server.vhosts.empty());
  EXPECT_TRUE(t.server.mimes.empty());
  // The loaders create their own four files; MESSAGE.FTP exists because of the EnsureFileExists
  // call.
  for (const char* name : {"TARNWICK.INI", "ftpusers.ini", "vhosts.ini", "MIMES.INI", "MESSAGE.FTP"}) {
    ASSERT_TRUE(t.dir.Exists(name)) << name;
    EXPECT_EQ(t.dir.Read(name), "") << name;
  }
}

// The names on disk differ in case from those in the messages and in the created files. A loader
// that matched case exactly would create an empty file beside the existing one and leave the
// defaults in place, which the values below would reveal.
TEST(LoadFilesTest, ExistingFilesAreReadWhateverTheCaseOfTheirNames) {
  TestServer t;
  t.dir.Write("tarnwick.ini", "porthttp 8080\r\nmyip 127.0.0.1\r\nmaxftp 2\r\n");
  t.dir.Write("FTPUSERS.INI", "Alice,pw,rw,\\ftp\\\r\n\r\n");
  t.dir.Write("VHosts.Ini", "WWW.A.TEST:8080 \\a\n");
  t.dir.Write("mimes.ini", "htm,Text/Html\n");
  t.dir.Write("message.ftp", "Welcome\r\n");
  EnsureFileExists(t.files, kWelcomeFile);
  LoadSettings(t.server);
  LoadFtpUsers(t.server);
  LoadVirtualHosts(t.server);
  LoadMimeTypes(t.server);
  EXPECT_EQ(t.server.config.porthttp, 8080);
  EXPECT_EQ(t.server.config.myip, "127,0,0,1");
  EXPECT_EQ(t.server.config.lastFtpSlot, 1);
  // The sizes are asserted before element 0 is touched, here and for the two lists below.
  ASSERT_EQ(t.server.users.size(), 1u);
  EXPECT_EQ(t.server.users[0].name, "alice");
  EXPECT_EQ(t.server.users[0].rootDir, "\\ftp");
  ASSERT_EQ(t.server.vhosts.size(), 1u);
  EXPECT_EQ(t.server.vhosts[0].hostName, "www.a.test");
  ASSERT_EQ(t.server.mimes.size(), 1u);
  EXPECT_EQ(t.server.mimes[0].contentType, "text/html");
  EXPECT_EQ(t.dir.Read("message.ftp"), "Welcome\r\n");  // left untouched
  EXPECT_FALSE(t.dir.Exists("MESSAGE.FTP"));  // no second file beside it
}

// A bad record is reported with file and line, whereas a file that cannot be read at all has no
// line to name, so its message starts with the file name and a colon.
TEST(LoadFilesTest, ErrorsNameTheFile) {
  TestServer t;
  t.dir.Write("ftpusers.ini", "a,1,r,\\a\r\nbob,pw,r\r\n");
  EXPECT_EQ(StartupMessage([&] { LoadFtpUsers(t.server); }), "ftpusers.ini line 2: Input past end of file");
  t.dir.MakeDirectory("MIMES.INI");  // a directory cannot be read as the table
  std::string message = StartupMessage([&] { LoadMimeTypes(t.server); });
  // rfind with position 0 tests for a prefix; the reason after it is left open.
  EXPECT_EQ(message.rfind("MIMES.INI: ", 0), 0u) << message;
}

// Shows that loading does not need write access to a file that already exists. The flag goes on
// after the text is written, because the write itself would fail under it.
TEST(LoadFilesTest, ReadOnlyFilesAreRead) {
  TestServer t;
  t.dir.Write("TARNWICK.INI", "porthttp 8081\r\n");
  Immutable readOnly(t.dir.path() + "/TARNWICK.INI");
  if (!readOnly.applied()) GTEST_SKIP() << "chattr +i is not available here";
  EXPECT_EQ(StartupMessage([&] { LoadSettings(t.server); }), "");
  EXPECT_EQ(t.server.config.porthttp, 8081);
}

// The flag is on the directory here, so no new entry can be made in it. vhosts.ini is missing and
// cannot be created, and the loader must report that instead of going on with an empty table.
TEST(LoadFilesTest, AMissingFileThatCannotBeCreatedStopsStartUp) {
  TestServer t;
  Immutable readOnly(t.dir.path());
  if (!readOnly.applied()) GTEST_SKIP() << "chattr +i is not available here";
  std::string message = StartupMessage([&] { LoadVirtualHosts(t.server); });
  EXPECT_EQ(message.rfind("vhosts.ini: ", 0), 0u) << message;
}

}  // namespace
}  // namespace tarnwick
