/*
 * Composes the whole status screen from the server's current state into server.screen, then
 * presents it in one call. The view setting picks which session table fills the slot rows and
 * which text the separator shows. Header, separator and slot rows are brought to full width first,
 * so a short text leaves nothing of a longer one drawn earlier. The session tables are only read
 * here.
 */
#include "core/status_screen.h"

#include <cstddef>
#include <string>

#include "core/server.h"
#include "host/screen.h"
#include "net/text_helpers.h"

namespace tarnwick {
namespace {

constexpr std::size_t kHeaderAddressWidth = 60;
constexpr char kDoubleLine = static_cast<char>(205);  // code page 437 double horizontal line
// Eight slots fill rows 2 to 9, right up to the separator, so a larger kSlotCount would overwrite
// row 10.
constexpr int kFirstSlotRow = 2;
constexpr int kSeparatorRow = 10;

// Cuts as well as pads: a slot row with a very long path loses its end, the peer address first.
std::string FitToWidth(std::string text, std::size_t width) {
  text.resize(width, ' ');
  return text;
}

std::string SeparatorText(std::int16_t view) {
  const std::string rule(3, kDoubleLine);
  if (view == kViewHttp) return rule + " Active HTTP sessions displayed above; Press the tab key to switch to FTP " + rule;
  return rule + " Active FTP sessions displayed above; Press the tab key to switch to HTTP " + rule;
}

std::string HttpSlotRow(Server& server, int index) {
  const HttpSlot& slot = server.httpSlots[static_cast<std::size_t>(index)];
  std::string row = NumberText(index + 1) + ": ";
  // The path is tested before the limit, so a row with a file shows it in any case. The index
  // counts from 0: a lastHttpSlot of 3 leaves rows 1 to 4 enabled.
  if (!slot.filePath.empty()) {
    row += slot.filePath + NumberText(slot.filePos) + "/" + PlainDigits(slot.fileLength) + " (" +
           server.net.TcpPeerAddress(slot.handle) + ")";
    if (server.DebugMode()) row += " state" + NumberText(server.net.TcpStatus(slot.handle));
  } else if (index > server.config.lastHttpSlot) {
    row += "Disabled";
  } else {
    row += "No connection";
  }
  return row;
}

std::string FtpSlotRow(const Server& server, int index) {
  std::string row = NumberText(index + 1) + ": ";
  // Tested first because an unused slot's statusText still holds its initial "No connection".
  if (index > server.config.lastFtpSlot) return row + "Disabled";
  return row + server.ftpSlots[static_cast<std::size_t>(index)].statusText;
}

}  // namespace

void DrawStatusScreen(Server& server) {
  // Without a terminal nothing would show the screen: skip the work (and
  // the driver calls of busy rows) on every pass and every message.
  if (!server.ScreenShown()) return;
  Screen& screen = server.screen;

  const auto& address = server.net.driverInfo().ownAddress;
  std::string header = " IP: " + IpToText(address) +
                       " Port:" + NumberText(server.config.porthttp);
  // Fixing the left part at 60 characters keeps the date at column 61 however long the address and
  // port are.
  header = FitToWidth(std::move(header), kHeaderAddressWidth) + server.clock.DateText() + " " +
           server.clock.TimeText() + " ";
  screen.Write(1, 1, FitToWidth(std::move(header), kScreenColumns), kBlack, kLightGrey);

  for (int h = 1; h < kMessageLines; ++h) {
    screen.Write(kFirstMessageRow + h - 1, 1, server.messageArea.lines[static_cast<std::size_t>(h)], kLightGrey, kBlack);
  }
  screen.Write(kSeparatorRow, 1, FitToWidth(SeparatorText(server.statusView), kScreenColumns), kLightGrey, kBlack);

  for (int index = 0; index < static_cast<int>(kSlotCount); ++index) {
    std::string row = server.statusView == kViewHttp ? HttpSlotRow(server, index) : FtpSlotRow(server, index);
    screen.Write(kFirstSlotRow + index, 1, FitToWidth(std::move(row), kScreenColumns), kLightGrey, kBlack);
  }
  server.console.Present(screen);
}

}  // namespace tarnwick
