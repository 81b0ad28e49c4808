#include "ftp/short_dos_name.h"

#include <cstddef>

namespace tarnwick {
namespace {

constexpr std::size_t kNameLength = 8;
constexpr std::size_t kExtensionLength = 3;
constexpr unsigned char kFirstKept = 32;   // the blank
constexpr unsigned char kLastKept = 173;   // codes above this are dropped
constexpr std::string_view kUnnamed = "unnamed";

// The characters of `part` that a DOS name may hold here, in their order:
// control bytes and the codes above 173 are dropped, at most `limit` kept.
std::string KeptCharacters(std::string_view part, std::size_t limit) {
  std::string kept;
  for (char c : part) {
    if (kept.size() >= limit) break;
    auto code = static_cast<unsigned char>(c);
    if (code >= kFirstKept && code <= kLastKept) kept.push_back(c);
  }
  return kept;
}

// One component as a DOS name: "\" + name, then "." + extension when the
// extension is not empty. The FIRST dot divides name from extension, so the
// name part never holds a dot and, since an empty name becomes "unnamed", no
// piece can come out as "." or "..". Further dots stay in the extension
// (a.b.c gives \a.b.c).
std::string DosPiece(std::string_view component) {
  std::size_t dot = component.find('.');
  std::string_view namePart = component.substr(0, dot);
  std::string_view extensionPart = dot == std::string_view::npos ? std::string_view() : component.substr(dot + 1);
  std::string name = KeptCharacters(namePart, kNameLength);
  if (name.empty()) name = kUnnamed;
  std::string extension = KeptCharacters(extensionPart, kExtensionLength);
  std::string piece = "\\" + name;
  if (!extension.empty()) piece += "." + extension;
  return piece;
}

}  // namespace

std::string ShortDosName(std::string_view text) {
  if (!text.empty() && text.front() == '\\') text.remove_prefix(1);
  // A plain name, or a path with forward slashes as FTP clients write it,
  // passes through unchanged.
  if (text.find('\\') == std::string_view::npos) return std::string(text);
  std::string result;
  while (!text.empty()) {
    std::size_t cut = text.find('\\');
    std::string_view component = text.substr(0, cut);
    text = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);
    if (!component.empty()) result += DosPiece(component);
  }
  return result;
}

}  // namespace tarnwick
