#include "tools/dirlist/listing_file.h"

#include <cstdio>

namespace tarnwick {

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::size_t kNameWidth = 12;

// Two digits; a value out of range shows as "00" rather than breaking the
// columns.
std::string TwoDigits(int value) {
  if (value < 0 || value > 99) value = 0;
  char text[3] = {static_cast<char>('0' + value / 10), static_cast<char>('0' + value % 10), '\0'};
  return text;
}

}  // namespace

std::string ListingLine(const DirectoryEntry& entry) {
  // Columns 1-5 blank, 6-13 the date mm-dd-yy, 14 blank, 15-19 hh:mm,
  // 20-23 blank, 24-35 the name, 36 on the size or [DIR].
  std::string line = "     ";
  line += TwoDigits(entry.month) + "-" + TwoDigits(entry.day) + "-" + TwoDigits(entry.year % 100);
  line += " ";
  line += TwoDigits(entry.hour) + ":" + TwoDigits(entry.minute);
  line += "    ";
  std::string name = entry.dosName.substr(0, kNameWidth);
  name.resize(kNameWidth, ' ');
  line += name;
  line += entry.isDirectory ? std::string("[DIR]") : std::to_string(entry.size);
  return line;
}

std::string ListingFile(std::string_view pattern, const std::vector<DirectoryEntry>& entries) {
  std::string file;
  file += "<html><pre>";
  file += kLineEnd;
  file += " Directory of ";
  file += pattern;
  file += kLineEnd;
  file += "     Date     Time    Name        Size";
  file += kLineEnd;
  for (const DirectoryEntry& entry : entries) {
    file += ListingLine(entry);
    file += kLineEnd;
  }
  file += "</pre></html>";
  file += kLineEnd;
  return file;
}

}  // namespace tarnwick
