// PLACEHOLDER: replaced by the real implementation of this module.
#include "host/text_reader.h"
namespace tarnwick {
bool TextReader::ReadLine(std::string& line) { line.clear(); return false; }
bool TextReader::ReadField(std::string& field) { field.clear(); return false; }
}  // namespace tarnwick
