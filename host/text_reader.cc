/*
 * Reads lines and comma-separated fields from a text held in memory, both moving one shared read
 * position forward. Line ends outside quotes go through ConsumeLineEnd, which keeps the line count
 * in step.
 */
#include "host/text_reader.h"

#include "host/ascii_text.h"

namespace tarnwick {

bool TextReader::ConsumeLineEnd() {
  if (AtEnd()) return false;
  if (text_[pos_] == '\r') {
    ++pos_;
    // Taking the LF along with its CR counts the pair once; left behind, it would read as an extra
    // empty line.
    if (!AtEnd() && text_[pos_] == '\n') ++pos_;
  } else if (text_[pos_] == '\n') {
    ++pos_;
  } else {
    return false;
  }
  ++line_;
  return true;
}

bool TextReader::ReadLine(std::string& line) {
  line.clear();
  if (AtEnd()) return false;
  std::size_t end = text_.find_first_of("\r\n", pos_);
  if (end == std::string::npos) end = text_.size();
  line.assign(text_, pos_, end - pos_);
  pos_ = end;
  ConsumeLineEnd();
  return true;
}

bool TextReader::ReadField(std::string& field) {
  field.clear();
  while (!AtEnd() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
  // After "a," at the very end of the text this returns false, while "a," before a line end still
  // yields an empty second field.
  if (AtEnd()) return false;

  if (text_[pos_] == '"') {
    // A quoted field may hold commas and line ends; the line count follows
    // the line ends it spans.
    std::size_t close = text_.find('"', pos_ + 1);
    if (close == std::string::npos) close = text_.size();
    field.assign(text_, pos_ + 1, close - pos_ - 1);
    for (std::size_t i = 0; i < field.size(); ++i) {
      // A CR directly before an LF is skipped, so CR LF adds one line.
      if (field[i] == '\n' || (field[i] == '\r' && (i + 1 >= field.size() || field[i + 1] != '\n'))) ++line_;
    }
    pos_ = close < text_.size() ? close + 1 : close;
    while (!AtEnd() && text_[pos_] == ' ') ++pos_;
    if (!AtEnd() && text_[pos_] == ',') {
      ++pos_;
    } else {
      ConsumeLineEnd();
    }
    return true;
  }

  std::size_t end = text_.find_first_of(",\r\n", pos_);
  if (end == std::string::npos) end = text_.size();
  field.assign(text_, pos_, end - pos_);
  pos_ = end;
  if (!AtEnd() && text_[pos_] == ',') {
    ++pos_;
  } else {
    ConsumeLineEnd();
  }
  field.resize(TrimTrailingBlanks(field).size());
  return true;
}

}  // namespace tarnwick
