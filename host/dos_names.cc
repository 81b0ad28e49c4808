/*
 * Turns host file names into DOS 8.3 names. A name that already fits keeps its spelling; a longer
 * or irregular one gets an upper-case alias with a "~N" tail. MakeDosNames drives the work over a
 * whole directory: IsValidDosName sorts out the names that fit, AliasBasis reduces the others to a
 * base and extension, and a set of upper-cased names keeps aliases from clashing.
 */
#include "host/dos_names.h"

#include <algorithm>
#include <map>
#include <numeric>
#include <set>
#include <string>

#include "host/ascii_text.h"

namespace tarnwick {

namespace {

constexpr std::size_t kNameField = 8;
constexpr std::size_t kExtensionField = 3;
constexpr std::string_view kForbidden = "\"*+,/:;<=>?[\\]|";

// Space and dot are not covered here, so callers test for them separately. Bytes above 0x7f count
// as forbidden, so a UTF-8 letter of two bytes becomes two underscores in an alias.
bool IsForbidden(char c) {
  unsigned char byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7f || byte > 0x7f || kForbidden.find(c) != std::string_view::npos;
}

}  // namespace

std::string DosUpper(std::string_view text) {
  return UpperCase(text);
}

bool DosEqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (UpperByte(a[i]) != UpperByte(b[i])) return false;
  }
  return true;
}

bool IsHiddenName(std::string_view name) { return !name.empty() && name.front() == '.'; }

// Splits at the first dot, so a second dot lands in the extension and is refused by the loop.
// "README" and "a.txt" pass; "a." fails on its empty extension.
bool IsValidDosName(std::string_view name) {
  std::size_t dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  std::string_view extension = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  if (base.empty() || base.size() > kNameField) return false;
  if (dot != std::string_view::npos && (extension.empty() || extension.size() > kExtensionField)) return false;
  for (std::string_view field : {base, extension}) {
    for (char c : field) {
      if (c == ' ' || c == '.' || IsForbidden(c)) return false;
    }
  }
  return true;
}

// Leading dots are skipped and the last remaining dot splits the name: "My Long File.text" gives
// "MYLONGFI" and "TEX".
void AliasBasis(std::string_view name, std::string& base, std::string& extension) {
  base.clear();
  extension.clear();
  std::size_t start = name.find_first_not_of('.');
  if (start == std::string_view::npos) start = name.size();
  std::string_view rest = name.substr(start);
  std::size_t lastDot = rest.rfind('.');
  std::string_view baseText = rest.substr(0, lastDot);
  std::string_view extensionText = lastDot == std::string_view::npos ? std::string_view() : rest.substr(lastDot + 1);
  auto append = [](std::string& out, std::string_view text, std::size_t limit) {
    for (char c : text) {
      if (out.size() >= limit) return;
      if (c == ' ' || c == '.') continue;
      out.push_back(IsForbidden(c) ? '_' : UpperByte(c));
    }
  };
  // The base is kept whole here (up to the name field); the caller cuts it
  // to leave room for "~N".
  append(base, baseText, kNameField);
  append(extension, extensionText, kExtensionField);
  if (base.empty()) base = "_";
}

// The result runs parallel to `hostNames`; hidden names keep an empty string.
std::vector<std::string> MakeDosNames(const std::vector<std::string>& hostNames) {
  std::vector<std::string> dosNames(hostNames.size());
  std::set<std::string> taken;  // upper case
  std::vector<std::size_t> needAlias;
  for (std::size_t i = 0; i < hostNames.size(); ++i) {
    const std::string& name = hostNames[i];
    if (IsHiddenName(name)) continue;
    if (IsValidDosName(name)) {
      dosNames[i] = name;
      // All fitting names are registered before the first alias is made, so an alias cannot take
      // the name of a real file.
      taken.insert(DosUpper(name));
    } else {
      needAlias.push_back(i);
    }
  }
  // Byte order of the host names decides who gets ~1, whatever order the
  // directory was read in.
  std::sort(needAlias.begin(), needAlias.end(),
            [&](std::size_t a, std::size_t b) { return hostNames[a] < hostNames[b]; });
  std::map<std::string, int> nextNumber;  // per basis
  for (std::size_t index : needAlias) {
    std::string base, extension;
    AliasBasis(hostNames[index], base, extension);
    std::string key = base + "." + extension;
    int& number = nextNumber.try_emplace(key, 1).first->second;
    // Different bases can shorten to the same alias: "MYLONGFI" and "MYLONGFA" both try
    // "MYLONG~1", and the second moves on to "~2". A longer number cuts the base further, keeping
    // eight characters.
    for (;; ++number) {
      std::string tail = "~" + std::to_string(number);
      std::string alias = base.substr(0, kNameField - tail.size()) + tail;
      if (!extension.empty()) alias += "." + extension;
      if (taken.insert(alias).second) {
        dosNames[index] = alias;
        ++number;
        break;
      }
    }
  }
  return dosNames;
}

}  // namespace tarnwick
