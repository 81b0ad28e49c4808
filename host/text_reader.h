// Line and comma-field reads over the bytes of a DOS text file. Lines end at
// CR LF, and also at a lone LF or a lone CR, since files written on Linux
// have no CR. The comma-separated field reader follows the DOS rules that the
// configuration tables are written in.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwick {

class TextReader {
 public:
  explicit TextReader(std::string text) : text_(std::move(text)) {}

  // True when every byte has been read.
  bool AtEnd() const { return pos_ >= text_.size(); }
  // The next line without its line end; false (and an empty line) at the end.
  bool ReadLine(std::string& line);
  // The rest of the current line, verbatim, and the line end after it.
  // false at the end of the text.
  bool ReadRestOfLine(std::string& line) { return ReadLine(line); }
  // One comma-separated field: leading blanks and tabs skipped; a field
  // that begins with a double quote runs to the next double quote (commas and
  // line ends included), then blanks are skipped and a comma or line end is
  // consumed; any other field runs to the next comma or line end, which is
  // consumed, with trailing blanks removed. false when the text ended before
  // the field began ("Input past end of file").
  bool ReadField(std::string& field);

  std::size_t position() const { return pos_; }
  // The 1-based number of the line the next read begins in.
  std::size_t LineNumber() const { return line_; }

 private:
  // Consumes a line end (CR LF, LF or CR) at the read position; false when
  // none stands there.
  bool ConsumeLineEnd();

  std::string text_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
};

}  // namespace tarnwick
