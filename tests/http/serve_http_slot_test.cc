#include "http/serve_http_slot.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/text_helpers.h"
#include "tests/http/http_fixture.h"

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;

// Bytes that differ from one position to the next, so a lost, doubled or
// misplaced chunk shows.
std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 4099) & 0xff);
  return bytes;
}

std::string Body(const std::string& answer) {
  std::size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

class ServeHttpSlotTest : public HttpFixture {
 protected:
  // Tests that look at slot 0 for client after client run with one slot.
  void Start(std::int16_t pktlen, std::int16_t lastSlot = 7) {
    server().config.pktlen = pktlen;
    server().config.lastHttpSlot = lastSlot;
    ts.dir.Write("404.HTM", "missing");
    ts.Listen();
  }

  // Still connected after a few passes and a short real wait?
  bool StaysOpen(TestClient& client) {
    ts.Pass(3);
    return !ts.PassUntil([&] {
      client.ReadAvailable();
      return client.PeerClosed();
    }, 0.2);
  }
};

TEST_F(ServeHttpSlotTest, SendsOneChunkPerPassAndRecyclesAfterTheLastByte) {
  struct Case {
    std::size_t size;
    std::vector<std::int64_t> filePosAfterEachPass;  // from the pass that answers on
  };
  const Case kCases[] = {
      {201, {101, 201}},  // 2 x pktlen + 1: the last byte goes on the pass that recycles
      {100, {}},          // exactly pktlen: whole with the header, recycled with it
      {0, {}},
  };
  Start(100, 0);
  server().config.passbudget = 100;  // a budget of one chunk: one chunk per pass
  for (const Case& c : kCases) {
    std::string content = Pattern(c.size);
    ts.dir.Write("htdocs/FILE.BIN", content);
    TestClient client;
    Open(client, "GET /file.bin HTTP/1.0\r\n\r\n");
    // Until the pass that answers: the slot then streams, or the answer
    // is already on its way to the client.
    std::string received;
    ASSERT_TRUE(ts.PassUntil([&] {
      received += client.ReadAvailable();
      return !slot().filePath.empty() || !received.empty();
    })) << c.size;
    for (std::size_t pass = 0; pass < c.filePosAfterEachPass.size(); ++pass) {
      if (pass > 0) ts.Pass();
      EXPECT_EQ(slot().filePos, c.filePosAfterEachPass[pass]) << c.size << " pass " << pass;
      EXPECT_FALSE(slot().filePath.empty()) << c.size << " pass " << pass;
    }
    if (!c.filePosAfterEachPass.empty()) ts.Pass();
    EXPECT_TRUE(slot().filePath.empty()) << c.size;
    EXPECT_EQ(slot().filePos, 0) << c.size;
    EXPECT_EQ(received + ReadUntilClosed(client), GetAnswer("200 OK", "unknown", content)) << c.size;
  }
}

TEST_F(ServeHttpSlotTest, MovesChunksUpToThePassBudgetOnEachPass) {
  struct Case {
    std::int32_t passbudget;
    std::vector<std::int64_t> filePosAfterEachPass;  // from the pass that answers on
  };
  const Case kCases[] = {
      {100, {101, 201, 301, 401, 501, 601}},  // one chunk: one chunk per pass
      {0, {101, 201, 301, 401, 501, 601}},    // below pktlen counts as pktlen
      {400, {101, 501}},                      // four chunks, the last pass ends the file
      {150, {101, 301, 501}},                 // the chunk that reaches the budget is the last
  };
  Start(100, 0);
  const std::string content = Pattern(650);
  ts.dir.Write("htdocs/FILE.BIN", content);
  for (const Case& c : kCases) {
    server().config.passbudget = c.passbudget;
    TestClient client;
    Open(client, "GET /file.bin HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(ts.PassUntil([&] { return !slot().filePath.empty(); })) << c.passbudget;
    for (std::size_t pass = 0; pass < c.filePosAfterEachPass.size(); ++pass) {
      if (pass > 0) ts.Pass();
      EXPECT_EQ(slot().filePos, c.filePosAfterEachPass[pass]) << c.passbudget << " pass " << pass;
    }
    EXPECT_EQ(ReadUntilClosed(client), GetAnswer("200 OK", "unknown", content)) << c.passbudget;
    EXPECT_TRUE(slot().filePath.empty()) << c.passbudget;
  }
}

// The last byte of each size arrives, whatever the budget, and the slot is
// free afterwards.
TEST_F(ServeHttpSlotTest, EveryByteUpToTheLastArrivesAtEveryBudget) {
  Start(1450, 0);
  for (std::int32_t passbudget : {std::int32_t{1450}, kDefaultPassBudget}) {
    server().config.passbudget = passbudget;
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{1450}, std::size_t{1451},
                             static_cast<std::size_t>(kDefaultPassBudget) + 1}) {
      const std::string content = Pattern(size);
      ts.dir.Write("htdocs/FILE.BIN", content);
      TestClient client;
      Open(client, "GET /file.bin HTTP/1.0\r\n\r\n");
      EXPECT_TRUE(ReadUntilClosed(client) == GetAnswer("200 OK", "unknown", content)) << passbudget << " " << size;
      EXPECT_TRUE(slot().filePath.empty()) << passbudget << " " << size;
    }
  }
}

// Eight downloads at once, on every slot, each byte for byte.
TEST_F(ServeHttpSlotTest, EightDownloadsAtOnceAreByteForByte) {
  Start(1450);
  std::vector<std::string> contents;
  std::vector<std::unique_ptr<TestClient>> clients;
  std::vector<std::string> received(8);
  for (int i = 0; i < 8; ++i) {
    contents.push_back(Pattern(static_cast<std::size_t>(300000 + 977 * i)).substr(static_cast<std::size_t>(i)));
    ts.dir.Write("htdocs/F" + std::to_string(i) + ".BIN", contents.back());
    clients.push_back(std::make_unique<TestClient>());
    Open(*clients.back(), "GET /f" + std::to_string(i) + ".bin HTTP/1.0\r\n\r\n");
  }
  auto allClosed = [&] {
    bool closed = true;
    for (int i = 0; i < 8; ++i) {
      received[static_cast<std::size_t>(i)] += clients[static_cast<std::size_t>(i)]->ReadAvailable();
      closed = closed && clients[static_cast<std::size_t>(i)]->PeerClosed();
    }
    return closed;
  };
  ASSERT_TRUE(ts.PassUntil(allClosed, 20));
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_TRUE(received[i] == GetAnswer("200 OK", "unknown", contents[i])) << i << ": " << received[i].size();
  }
}

TEST_F(ServeHttpSlotTest, PacesASlowReaderWithoutLosingAByteOrSlowingOthers) {
  Start(1450);
  const std::string content = Pattern(10 << 20);
  ts.dir.Write("htdocs/BIG.BIN", content);
  ts.dir.Write("htdocs/SMALL.TXT", "small");
  TestClient slow;
  Open(slow, "GET /big.bin HTTP/1.0\r\n\r\n");
  // Whichever listening slot the driver hands the connection to serves it.
  int busy = -1;
  ASSERT_TRUE(ts.PassUntil([&] {
    for (int i = 0; i <= server().config.lastHttpSlot; ++i) {
      if (!slot(i).filePath.empty()) busy = i;
    }
    return busy >= 0;
  }));
  // The client reads nothing: the stream stops where the kernel's buffers
  // are full, and the driver's queue never holds more than about a chunk.
  std::int64_t lastPos = -1;
  int stillPasses = 0;
  for (int pass = 0; pass < 20000 && stillPasses < 200; ++pass) {
    bool more = PassAsksForMore();
    stillPasses = slot(busy).filePos == lastPos ? stillPasses + 1 : 0;
    lastPos = slot(busy).filePos;
    if (!more) ts.driver.WaitForActivity(1, -1);
  }
  ASSERT_EQ(stillPasses, 200) << "the stream did not stop for a reader that reads nothing";
  EXPECT_LT(slot(busy).filePos - 1, static_cast<std::int64_t>(content.size()));
  EXPECT_LT(ts.net.TcpQueuedBytes(slot(busy).handle), 2 * 1450);
  // A paced slot lets the loop wait: it asks for no further pass.
  EXPECT_FALSE(PassAsksForMore());

  // Text the client sends meanwhile is kept only up to the bound.
  slow.Send(std::string(40000, 'x'));
  ts.PassUntil([&] { return slot(busy).request.size() >= kMaxRequestBytes; }, 2);
  ts.Pass(5);
  EXPECT_EQ(slot(busy).request.size(), kMaxRequestBytes);

  // Another client is answered while the slow one stalls.
  EXPECT_EQ(Fetch("GET /small.txt HTTP/1.0\r\n\r\n"), GetAnswer("200 OK", "unknown", "small"));

  // Now the slow client reads: every byte arrives, in order.
  std::string answer = ReadUntilClosed(slow, 60);
  ASSERT_TRUE(slow.PeerClosed());
  EXPECT_EQ(answer.size(), GetAnswer("200 OK", "unknown", content).size());
  EXPECT_TRUE(Body(answer) == content) << "body differs";
}

TEST_F(ServeHttpSlotTest, StreamingAsksForTheNextPass) {
  Start(100, 0);
  ts.dir.Write("htdocs/FILE.BIN", Pattern(1000));
  TestClient client;
  Open(client, "GET /file.bin HTTP/1.0\r\n\r\n");
  bool more = false;
  for (int pass = 0; pass < 2000 && slot().filePath.empty(); ++pass) {
    more = PassAsksForMore();
    if (slot().filePath.empty()) ts.driver.WaitForActivity(2, -1);
  }
  ASSERT_FALSE(slot().filePath.empty());
  EXPECT_TRUE(more) << "an answered request asks for its first chunk";
  EXPECT_TRUE(PassAsksForMore()) << "a chunk sent asks for the next";
  EXPECT_EQ(Body(ReadUntilClosed(client)), Pattern(1000));
}

TEST_F(ServeHttpSlotTest, SendsAtMostTheAnnouncedLength) {
  Start(100, 0);
  const std::string content = Pattern(300);
  ts.dir.Write("htdocs/GROWS.BIN", content);
  TestClient client;
  Open(client, "GET /grows.bin HTTP/1.0\r\n\r\n");
  ASSERT_TRUE(ts.PassUntil([&] { return !slot().filePath.empty(); }));
  {
    std::ofstream append(ts.dir.path() + "/htdocs/GROWS.BIN", std::ios::binary | std::ios::app);
    append << std::string(500, 'z');  // an upload adds to the file meanwhile
  }
  EXPECT_EQ(ReadUntilClosed(client), GetAnswer("200 OK", "unknown", content));
  EXPECT_TRUE(PassUntilIdle());
}

TEST_F(ServeHttpSlotTest, EndsTheTransferOfAFileThatShrankOrWentAway) {
  struct Case {
    std::string_view what;
    std::function<void(const std::string&)> change;
    std::size_t bodyBytes;
  };
  const Case kCases[] = {
      {"shrunk inside the rest", [](const std::string& p) { fs::resize_file(p, 150); }, 150},
      {"shrunk to exactly the bytes sent", [](const std::string& p) { fs::resize_file(p, 100); }, 100},
      {"shrunk below the position", [](const std::string& p) { fs::resize_file(p, 50); }, 100},
      {"deleted", [](const std::string& p) { fs::remove(p); }, 100},
  };
  Start(100, 0);
  for (const Case& c : kCases) {
    const std::string content = Pattern(400);
    ts.dir.Write("htdocs/CHANGES.BIN", content);
    TestClient client;
    Open(client, "GET /changes.bin HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(ts.PassUntil([&] { return !slot().filePath.empty(); })) << c.what;
    c.change(ts.dir.path() + "/htdocs/CHANGES.BIN");
    std::string answer = ReadUntilClosed(client);
    EXPECT_TRUE(client.PeerClosed()) << c.what;
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << c.what;
    EXPECT_EQ(Body(answer), content.substr(0, c.bodyBytes)) << c.what;
    EXPECT_TRUE(PassUntilIdle()) << c.what;
  }
  EXPECT_FALSE(ts.dir.Exists("htdocs/CHANGES.BIN"));  // a vanished file is not re-created
}

TEST_F(ServeHttpSlotTest, ClosesARequestNotCompleteWithinThirtySeconds) {
  struct Case {
    std::string_view what;
    int hours, minutes;
    double seconds;
    std::string_view sent;
    std::function<void(FakeClock&)> wallClockChange;
  };
  const Case kCases[] = {
      {"silent client", 12, 0, 0.5, "", [](FakeClock&) {}},
      {"request without its empty line", 12, 0, 0.5, "GET / HTTP/1.1\r\n", [](FakeClock&) {}},
      {"first seen just before midnight", 23, 59, 50, "", [](FakeClock&) {}},
      {"wall clock set forward", 8, 0, 0, "", [](FakeClock& c) { c.SetTimeOfDay(9, 0, 0); }},
      {"wall clock set back", 8, 0, 0, "", [](FakeClock& c) { c.SetTimeOfDay(7, 0, 0); }},
  };
  Start(1450, 0);
  for (const Case& c : kCases) {
    ts.clock.SetTimeOfDay(c.hours, c.minutes, c.seconds);
    TestClient client;
    Open(client, c.sent);
    ASSERT_TRUE(ts.PassUntil([&] { return slot().lastStatus == kStateEstablished; })) << c.what;
    EXPECT_EQ(slot().connectTime, RoundToInteger<std::int32_t>(c.hours * 3600 + c.minutes * 60 + c.seconds))
        << c.what;
    c.wallClockChange(ts.clock);
    EXPECT_TRUE(StaysOpen(client)) << c.what;
    ts.clock.Advance(30);
    EXPECT_TRUE(StaysOpen(client)) << c.what;
    ts.clock.Advance(0.6);
    EXPECT_EQ(ReadUntilClosed(client, 2), "") << c.what;
    EXPECT_TRUE(client.PeerClosed()) << c.what;
    EXPECT_TRUE(PassUntilIdle()) << c.what;
  }
}

TEST_F(ServeHttpSlotTest, NeverTimesOutADownload) {
  Start(100, 0);
  const std::string content = Pattern(2000);
  ts.dir.Write("htdocs/LONG.BIN", content);
  TestClient client;
  Open(client, "GET /long.bin HTTP/1.0\r\n\r\n");
  ASSERT_TRUE(ts.PassUntil([&] { return !slot().filePath.empty(); }));
  ts.clock.Advance(300);
  EXPECT_EQ(Body(ReadUntilClosed(client)), content);
}

TEST_F(ServeHttpSlotTest, BoundsTheRequestText) {
  // Requests of exactly the bound, and one byte more: the empty line must lie
  // within the bound; a request that fills it without one is closed at once.
  const std::string head = "GET /small.txt HTTP/1.0\r\nX-Pad: ";
  struct Case {
    std::size_t total;
    bool answered;
  };
  const Case kCases[] = {{kMaxRequestBytes, true}, {kMaxRequestBytes + 1, false}};
  Start(1450, 0);
  ts.dir.Write("htdocs/SMALL.TXT", "small");
  for (const Case& c : kCases) {
    std::string request = head + std::string(c.total - head.size() - 4, 'p') + "\r\n\r\n";
    std::string answer = Fetch(request);  // the fake clock stands still: no time-out
    EXPECT_EQ(answer, c.answered ? GetAnswer("200 OK", "unknown", "small") : "") << c.total;
    EXPECT_TRUE(PassUntilIdle()) << c.total;
  }
}

TEST_F(ServeHttpSlotTest, FreesTheSlotWhenTheClientLeavesMidDownload) {
  struct Case {
    std::string_view how;
    bool reset;
  };
  const Case kCases[] = {{"close", false}, {"reset", true}};
  Start(1450, 0);  // one slot: the next client is only served once it is free
  ts.dir.Write("htdocs/BIG.BIN", Pattern(10 << 20));
  ts.dir.Write("htdocs/SMALL.TXT", "small");
  for (const Case& c : kCases) {
    TestClient client;
    Open(client, "GET /big.bin HTTP/1.0\r\n\r\n");
    std::string received;
    ASSERT_TRUE(ts.PassUntil([&] {
      received += client.ReadAvailable();
      return received.size() > 100000;
    })) << c.how;
    if (c.reset) client.Reset(); else client.Close();
    EXPECT_TRUE(PassUntilIdle(0, 10)) << c.how;
    EXPECT_EQ(Fetch("GET /small.txt HTTP/1.0\r\n\r\n"), GetAnswer("200 OK", "unknown", "small")) << c.how;
  }
}

TEST_F(ServeHttpSlotTest, AClientThatShutItsSideAfterTheRequestGetsTheWholeAnswer) {
  struct Case {
    std::string_view request;
    bool answered;
  };
  const Case kCases[] = {
      {"GET /big.bin HTTP/1.0\r\n\r\n", true},
      {"GET /big.bin HTTP/1.0\r\n", false},  // input ended before the request did
  };
  Start(1450, 0);
  const std::string content = Pattern(1 << 20);
  ts.dir.Write("htdocs/BIG.BIN", content);
  for (const Case& c : kCases) {
    TestClient client;
    Open(client, c.request);
    client.ShutdownWrite();
    std::string answer = ReadUntilClosed(client);
    EXPECT_TRUE(client.PeerClosed()) << c.request;
    EXPECT_TRUE(answer == (c.answered ? GetAnswer("200 OK", "unknown", content) : ""))
        << c.request << ": " << answer.size() << " bytes";
    EXPECT_TRUE(PassUntilIdle()) << c.request;
  }
}

TEST_F(ServeHttpSlotTest, AnswersMoreClientsThanSlots) {
  Start(1450, 1);  // two slots
  ts.dir.Write("htdocs/SMALL.TXT", "small");
  constexpr int kClients = 6;
  std::vector<std::unique_ptr<TestClient>> clients;
  std::vector<std::string> answers(kClients);
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<TestClient>());
    Open(*clients.back(), "GET /small.txt HTTP/1.0\r\n\r\n");
  }
  EXPECT_TRUE(ts.PassUntil([&] {
    bool all = true;
    for (int i = 0; i < kClients; ++i) {
      answers[i] += clients[i]->ReadAvailable();
      all = all && clients[i]->PeerClosed();
    }
    return all;
  }, 10));
  for (int i = 0; i < kClients; ++i) EXPECT_EQ(answers[i], GetAnswer("200 OK", "unknown", "small")) << i;
}

TEST_F(ServeHttpSlotTest, AClientWaitingForARecycledSlotGetsAFreshConnectTime) {
  // One slot. The first client takes 20 s to send its request; the second
  // waits in the backlog and is taken 15 s later by the new listener. It has
  // its own 30 seconds, not what is left of the first client's.
  struct Case {
    std::string_view first;
  };
  const Case kCases[] = {{"GET /small.txt HTTP/1.0\r\n\r\n"}, {"POST / HTTP/1.0\r\n\r\n"}};
  Start(1450, 0);
  ts.dir.Write("htdocs/SMALL.TXT", "small");
  for (const Case& c : kCases) {
    TestClient first;
    Open(first, "");
    ASSERT_TRUE(ts.PassUntil([&] { return slot().lastStatus == kStateEstablished; })) << c.first;
    TestClient second;
    Open(second, "GET /small.txt HTTP/1.0\r\n\r\n");
    ts.clock.Advance(20);
    first.Send(c.first);
    SocketHandle firstHandle = slot().handle;
    // Up to the pass that answers (a 501 recycles the slot in that pass).
    ASSERT_TRUE(ts.PassUntil([&] { return !slot().filePath.empty() || slot().handle != firstHandle; }))
        << c.first;
    ts.clock.Advance(15);
    ReadUntilClosed(first);
    EXPECT_EQ(ReadUntilClosed(second), GetAnswer("200 OK", "unknown", "small")) << c.first;
    EXPECT_TRUE(PassUntilIdle()) << c.first;
  }
}

}  // namespace
}  // namespace tarnwick::testing
