// The commands that describe the server and the session (SYST, FEAT, OPTS,
// HELP, STAT), CDUP and XCUP, and the extended data-connection commands
// EPSV and EPRT, on a whole server with the emulated driver on 127.0.0.1.
#include "ftp/ftp_feature_commands.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/ftp/ftp_session_fixture.h"
#include "tests/support/ftp_session.h"

namespace tarnwick::testing {
namespace {

// These replies are held without their line ending, while Ask returns a reply with it, so each
// comparison appends "\r\n".
constexpr std::string_view kSyntaxError = "501 Syntax error in parameters or arguments.";
constexpr std::string_view kWrongAddress = "501 PORT address does not match the control connection.";
constexpr std::string_view kNotSupported = "522 Network protocol not supported, use (1)";

// GoogleTest builds a new fixture object for each TEST_F, so every test starts with its own
// client, already logged in as bob. Within a test the commands share one session, and most of the
// checks depend on what earlier commands left in it.
class FeatureCommandsTest : public FtpSessionTest {
 protected:
  void SetUp() override {
    // The CWD and CDUP tests need this two-level tree. What is created under ftproot is what the
    // client sees under "/".
    ts.dir.MakeDirectory("ftproot/pub/docs");
    AddUser("bob", "secret", "rwdn");
    Login(client);
  }
  TestClient client;
};

TEST_F(FeatureCommandsTest, SystFeatOptsAndHelpAnswerAsClientsExpect) {
  EXPECT_EQ(Ask(client, "SYST"), "215 UNIX Type: L8\r\n");
  EXPECT_EQ(Ask(client, "FEAT"),
            "211-Features:\r\n EPRT\r\n EPSV\r\n MDTM\r\n MLST type*;size*;modify*;\r\n REST STREAM\r\n SIZE\r\n"
            "211 End\r\n");
  // OPTS MLST is refused although FEAT lists MLST, and a bare OPTS gets the same reply rather than
  // a separate syntax error.
  for (std::string_view line : {"OPTS UTF8 ON", "OPTS MLST type;", "OPTS"}) {
    EXPECT_EQ(Ask(client, line), "501 Option not supported.\r\n") << line;
  }
  std::string help = Ask(client, "HELP");
  EXPECT_EQ(help.substr(0, 4), "214-");
  EXPECT_TRUE(help.ends_with("\r\n214 Help OK.\r\n")) << help;
  // Only the opening, the closing line and a sample of verbs are pinned, so other help text can
  // change. The leading space makes each verb match at the start of a word.
  for (std::string_view verb : {" CDUP", " EPSV", " MLSD", " NLST", " REST", " RETR", " XCUP"}) {
    EXPECT_NE(help.find(verb), std::string::npos) << verb;
  }
}

TEST_F(FeatureCommandsTest, StatShowsTheSession) {
  // Moving to pub and setting the type first gives STAT a known directory and transfer type to
  // report.
  Ask(client, "CWD pub");
  Ask(client, "TYPE I");
  EXPECT_EQ(Ask(client, "STAT"),
            "211-FTP server status:\r\n Connected from 127.0.0.1\r\n Logged in as bob\r\n"
            " Current directory: /pub/\r\n TYPE: BINARY\r\n Data connection: none\r\n211 End of status.\r\n");
  Ask(client, "PASV");
  std::string passive = Ask(client, "STAT");
  EXPECT_NE(passive.find(" Data connection: passive, listening on port " +
                         std::to_string(ts.server.config.portdata) + "\r\n"),
            std::string::npos)
      << passive;
  // PORT sends the port as two bytes, high byte first: 4 * 256 + 1 = 1025. It also has to replace
  // the passive mode that PASV set.
  Ask(client, "PORT 127,0,0,1,4,1");
  EXPECT_NE(Ask(client, "STAT").find(" Data connection: active, to 127.0.0.1 port 1025\r\n"), std::string::npos);
  EXPECT_EQ(Ask(client, "STAT /pub"), "504 Command not implemented for that parameter.\r\n");
}

TEST_F(FeatureCommandsTest, CdupAndXcupAreCwdDotDot) {
  EXPECT_EQ(Ask(client, "CWD pub/docs"), "250 Okay. Current directory is /pub/docs/\r\n");
  EXPECT_EQ(Ask(client, "CDUP"), "250 Okay. Current directory is /pub/\r\n");
  EXPECT_EQ(Ask(client, "XCUP"), "250 Okay. Current directory is /\r\n");
  // The root stays the root; an argument changes nothing.
  EXPECT_EQ(Ask(client, "CDUP"), "250 Okay. Current directory is /\r\n");
  EXPECT_EQ(Ask(client, "CDUP pub"), "250 Okay. Current directory is /\r\n");
  // The session stores the root as a backslash, while the replies show it as a forward slash.
  EXPECT_EQ(Slot().currentDir, "\\");
}

TEST_F(FeatureCommandsTest, EpsvListensAsPasvDoesAndAnnouncesThePort) {
  const std::string expected =
      "229 Entering Extended Passive Mode (|||" + std::to_string(ts.server.config.portdata) + "|)\r\n";
  EXPECT_EQ(Ask(client, "EPSV"), expected);
  EXPECT_EQ(Slot().dataMode, DataMode::kPassive);
  EXPECT_EQ(ts.net.TcpStatus(Slot().dataHandle), kStateListening);
  // The first EPSV left a listener on this same configured port, so a repeated request must
  // succeed there instead of failing as already in use.
  EXPECT_EQ(Ask(client, "EPSV 1"), expected);
  EXPECT_EQ(Ask(client, "EPSV 2"), std::string(kNotSupported) + "\r\n");
  EXPECT_EQ(Ask(client, "EPSV x"), std::string(kSyntaxError) + "\r\n");
}

TEST_F(FeatureCommandsTest, EpsvOnAPortInUseAnswers425) {
  TestListener blocker("0.0.0.0", FreePort());
  // The cast wraps ports above 32767 to negative values: 40000 would be stored as -25536. The
  // reply must still show the unsigned number, since the expected text is built from
  // blocker.port().
  ts.server.config.portdata = static_cast<std::int16_t>(blocker.port());
  EXPECT_EQ(Ask(client, "EPSV"), "425 Can't open passive connection on port " + std::to_string(blocker.port()) +
                                     ": address already in use.\r\n");
  EXPECT_EQ(Slot().dataHandle, kNoConnection);
}

TEST_F(FeatureCommandsTest, EprtTakesPortsRulesInItsOwnForm) {
  struct Case {
    std::string argument;
    std::string_view reply;
  };
  const Case kCases[] = {
      {"|1|127.0.0.1|1025|", "200 Command okay."},
      {"!1!127.0.0.1!65535!", "200 Command okay."},
      {"|1|127.0.0.2|1025|", kWrongAddress},
      {"|1|10.0.0.1|1025|", kWrongAddress},
      {"|2|::1|1025|", kNotSupported},
      {"|3|127.0.0.1|1025|", kNotSupported},
      {"|1|127.0.0.1|65536|", kSyntaxError},
      {"|1|127.0.0.1||", kSyntaxError},
      {"|1|127.0.0|1025|", kSyntaxError},
      {"|1|127.0.0.1.1|1025|", kSyntaxError},
      {"|1|127.0.0.256|1025|", kSyntaxError},
      {"|1|127.0.0.1|1025", kSyntaxError},
      {"|1|127.0.0.1|1025|x|", kSyntaxError},
      {"||127.0.0.1|1025|", kSyntaxError},
      {"", kSyntaxError},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(Ask(client, "EPRT " + c.argument), std::string(c.reply) + "\r\n") << c.argument;
  }
  EXPECT_EQ(Slot().dataMode, DataMode::kActive);
  // 65535 comes from the second row, the last one accepted. Later rows that are refused mostly
  // carry 1025, so a refused request that stored its port would show up here.
  EXPECT_EQ(Slot().portNumber, 65535);
}

TEST_F(FeatureCommandsTest, AfterEpsvAllOnlyEpsvIsAccepted) {
  EXPECT_EQ(Ask(client, "EPSV ALL"), "200 EPSV ALL okay: PORT, EPRT and PASV are refused from now on.\r\n");
  for (std::string_view line : {"PORT 127,0,0,1,4,1", "EPRT |1|127.0.0.1|1025|", "PASV"}) {
    EXPECT_EQ(Ask(client, line), "501 Only EPSV is accepted after EPSV ALL.\r\n") << line;
  }
  // Neither EPSV ALL nor the refused commands may choose a data mode.
  EXPECT_EQ(Slot().dataMode, DataMode::kNotSet);
  EXPECT_EQ(Ask(client, "EPSV").substr(0, 4), "229 ");
  // A successful EPSV doesn't lift the restriction, which holds for the rest of the session shown
  // here.
  EXPECT_EQ(Ask(client, "PASV"), "501 Only EPSV is accepted after EPSV ALL.\r\n");
}

}  // namespace
}  // namespace tarnwick::testing
