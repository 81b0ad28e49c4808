// NLST, MLSD, MLST and MDTM on a whole server with the emulated driver on
// 127.0.0.1: what they list, the facts and times they give, and the
// permission and path checks they share with LIST and SIZE.
#include "ftp/ftp_name_list.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <string>

#include "ftp/ftp_machine_list.h"
#include "tests/support/ftp_session.h"
#include "tests/support/test_server.h"

namespace tarnwick::testing {
namespace {

constexpr std::string_view kListDone = "226 Closing data connection. Requested file action successful.";
// 2023-11-14 22:13:20 UTC.
constexpr time_t kStamp = 1700000000;
constexpr std::string_view kStampText = "20231114221320";

// Epoch seconds need no time zone, unlike the local dates LIST shows, so the expected text is the
// same on any machine.
void SetStamp(const std::string& path) {
  timeval times[2] = {{kStamp, 0}, {kStamp, 0}};
  utimes(path.c_str(), times);
}

// Lists a fixed tree as two users: "test" with the letters rwdn and "blind" without the r. The
// tree also has a dot file and an empty directory, and secret.txt lies outside the users' root.
class NameListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ts.server.config.lastHttpSlot = -1;
    ts.server.config.lastFtpSlot = 0;
    ts.server.users = {FtpUser{"test", "secret", "rwdn", "FTP"}, FtpUser{"blind", "secret", "wdn", "FTP"}};
    ts.dir.Write("FTP/readme.txt", "12345");
    ts.dir.Write("FTP/A very long name.text", "xy");
    ts.dir.Write("FTP/.hidden", "h");
    ts.dir.Write("FTP/sub/inner.dat", "inner");
    ts.dir.MakeDirectory("FTP/empty");
    ts.dir.Write("secret.txt", "outside");
    // Runs after the writes, because creating an entry changes the modification time of the
    // directory that holds it. .hidden is left out, as its time is not compared.
    for (std::string name : {"readme.txt", "A very long name.text", "sub", "sub/inner.dat", "empty"}) {
      SetStamp(ts.dir.path() + "/FTP/" + name);
    }
    ts.Listen();
  }

  // A passive listing: the 150, what arrived, and the last reply.
  std::string Listing(const std::string& line, std::string_view last = kListDone) {
    DataClient data;
    session.Passive(data);
    EXPECT_EQ(session.Command(line), "150 File status okay.") << line;
    std::string listing = session.ReceiveAll(data);
    EXPECT_EQ(session.Reply(), last) << line;
    return listing;
  }

  TestServer ts;
  FtpSession session{ts};
};

TEST_F(NameListTest, NlstGivesTheNamesAsListShowsThem) {
  ASSERT_TRUE(session.Login());
  struct Case {
    std::string line, names;
  };
  // Options are dropped, and a directory gives its contents without a path before the names.
  // .hidden is not listed, and a pattern that matches nothing gives an empty list and the usual
  // 226.
  const Case kCases[] = {
      {"NLST", "AVERYL~1.TEX\r\nempty\r\nreadme.txt\r\nsub\r\n"},
      {"NLST -l", "AVERYL~1.TEX\r\nempty\r\nreadme.txt\r\nsub\r\n"},
      {"NLST sub", "inner.dat\r\n"},
      {"NLST -a /sub/", "inner.dat\r\n"},
      {"NLST *.txt", "readme.txt\r\n"},
      {"NLST readme.txt", "readme.txt\r\n"},
      {"NLST nothing*", ""},
      {"NLST empty", ""},  // an empty directory: nothing, then 226
  };
  for (const Case& c : kCases) EXPECT_EQ(Listing(c.line), c.names) << c.line;
  // A missing directory in the path is refused with 550 in place of the 150, so no data connection
  // is needed.
  EXPECT_EQ(session.Command("NLST nodir/x"), "550 nodir/x: No such file or directory.");
}

TEST_F(NameListTest, MlsdGivesTypeSizeAndModifyInUtc) {
  ASSERT_TRUE(session.Login());
  const std::string stamp(kStampText);
  // A line is the facts, one space and the name; directories have no size fact.
  EXPECT_EQ(Listing("MLSD"), "type=file;size=2;modify=" + stamp + "; AVERYL~1.TEX\r\n" +
                                 "type=dir;modify=" + stamp + "; empty\r\n" +
                                 "type=file;size=5;modify=" + stamp + "; readme.txt\r\n" +
                                 "type=dir;modify=" + stamp + "; sub\r\n");
  EXPECT_EQ(Listing("MLSD /sub"), "type=file;size=5;modify=" + stamp + "; inner.dat\r\n");
  EXPECT_EQ(Listing("MLSD empty"), "");
  // MLSD takes directories only: a file gets the same answer as a missing name.
  EXPECT_EQ(session.Command("MLSD readme.txt"), "550 readme.txt: No such file or directory.");
  EXPECT_EQ(session.Command("MLSD missing"), "550 missing: No such file or directory.");
}

TEST_F(NameListTest, MlstAndMdtmDescribeOneEntry) {
  ASSERT_TRUE(session.Login());
  const std::string stamp(kStampText);
  // MLST answers on the control connection with three lines, so Send is used and the lines are
  // read in turn. The middle one starts with a space before the facts.
  session.Send("MLST readme.txt");
  EXPECT_EQ(session.Reply(), "250-Listing readme.txt");
  EXPECT_EQ(session.Reply(), " type=file;size=5;modify=" + stamp + "; readme.txt");
  EXPECT_EQ(session.Reply(), "250 End.");
  session.Send("MLST sub");
  EXPECT_EQ(session.Reply(), "250-Listing sub");
  EXPECT_EQ(session.Reply(), " type=dir;modify=" + stamp + "; sub");
  EXPECT_EQ(session.Reply(), "250 End.");
  session.Send("MLST");
  EXPECT_EQ(session.Reply(), "250-Listing /");
  // The root itself was not stamped in SetUp, so only the type is compared.
  EXPECT_EQ(session.Reply().substr(0, 10), " type=dir;");
  EXPECT_EQ(session.Reply(), "250 End.");
  // MLST treats a wildcard as a name that is not found, even though readme.txt is there; MDTM
  // below reports it as unavailable.
  for (std::string_view name : {"missing", ".hidden", "read*.*"}) {
    EXPECT_EQ(session.Command("MLST " + std::string(name)), "550 " + std::string(name) + ": File not found.");
  }

  EXPECT_EQ(session.Command("MDTM readme.txt"), "213 " + stamp);
  // The shortened name shown by the listings is accepted as an argument too.
  EXPECT_EQ(session.Command("MDTM AVERYL~1.TEX"), "213 " + stamp);
  EXPECT_EQ(session.Command("MDTM /sub/inner.dat"), "213 " + stamp);
  // SIZE's errors: a directory or a missing name is not found, a wildcard
  // is unavailable.
  EXPECT_EQ(session.Command("MDTM sub"), "550 sub: File not found.");
  EXPECT_EQ(session.Command("MDTM missing"), "550 missing: File not found.");
  EXPECT_EQ(session.Command("MDTM .hidden"), "550 .hidden: File not found.");
  EXPECT_EQ(session.Command("MDTM read*.*"), "550 read*.*: Requested action not taken. File unavailable.");
}

TEST_F(NameListTest, MdtmNeedsTheReadLetterAndTheListingsDoNot) {
  // "blind" has wdn: MDTM asks for r and quotes the whole command in its refusal, while NLST, MLSD
  // and MLST answer as usual.
  ASSERT_TRUE(session.Login("blind"));
  EXPECT_EQ(session.Command("MDTM readme.txt"), "550 MDTM readme.txt : Permission denied.");
  EXPECT_EQ(Listing("NLST sub"), "inner.dat\r\n");
  EXPECT_EQ(Listing("MLSD sub").substr(0, 10), "type=file;");
  session.Send("MLST sub");
  EXPECT_EQ(session.Reply(), "250-Listing sub");
}

TEST_F(NameListTest, ActiveNlstConnectsToThePortAddress) {
  ASSERT_TRUE(session.Login());
  TestListener listener;
  // PORT comes first, since it names the address the server connects to for the listing.
  EXPECT_EQ(session.Command("PORT " + listener.PortArgument()), "200 Command okay.");
  EXPECT_EQ(session.Command("NLST sub"), "150 File status okay; about to open data connection.");
  DataClient data;
  ASSERT_TRUE(listener.Accept(data));
  EXPECT_EQ(session.ReceiveAll(data), "inner.dat\r\n");
  EXPECT_EQ(session.Reply(), kListDone);
}

TEST(EntryFacts, FilesCarryTheirSizeAndATimeOnlyWhenKnown) {
  // With no utcModified set, the modify fact is left out, as for the directory here. A known time
  // is copied unchanged, so it must already be UTC text of 14 digits.
  DirectoryEntry file;
  file.size = 42;
  file.utcModified = "20240229235959";
  EXPECT_EQ(EntryFacts(file), "type=file;size=42;modify=20240229235959;");
  DirectoryEntry directory;
  directory.isDirectory = true;
  EXPECT_EQ(EntryFacts(directory), "type=dir;");
}

}  // namespace
}  // namespace tarnwick::testing
