// Parser of regedit export text; standalone so that it can be fuzzed.
#include "platform/posix/RegistryFile.h"

#include <algorithm>
#include <string_view>

#include "platform/posix/Posix.h"
#include "platform/posix/Utf8.h"

namespace platform {

std::string Utf16LeToUtf8(const std::string& bytes) {
  std::u16string units(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                     (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  }
  return Wtf8FromUtf16(units);
}

namespace {

const char kRoot[] = "hkey_local_machine";
// Windows holds no key deeper than this below a root key. The limit also
// bounds the parents that one key line adds, each a copy of a prefix of it.
constexpr std::size_t kMaxKeyDepth = 512;

bool StartsWithNoCase(std::string_view text, std::string_view lowerPrefix) {
  if (text.size() < lowerPrefix.size()) return false;
  for (std::size_t i = 0; i < lowerPrefix.size(); ++i) {
    if (AsciiLower(text[i]) != lowerPrefix[i]) return false;
  }
  return true;
}

bool ContainsNoCase(std::string_view text, std::string_view lowerNeedle) {
  for (std::size_t at = text.find(lowerNeedle[0]); at != std::string_view::npos;
       at = text.find(lowerNeedle[0], at + 1)) {
    if (StartsWithNoCase(text.substr(at), lowerNeedle)) return true;
  }
  return false;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimRight(std::string_view text) {
  while (!text.empty() && (IsBlank(text.back()) || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

std::string_view TrimLeft(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  return text;
}

// A quoted string starting at text[pos] == '"'; pos ends after the closing quote.
bool ReadQuoted(std::string_view text, std::size_t& pos, std::string& out) {
  out.clear();
  for (++pos; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (c == '"') {
      ++pos;
      return true;
    }
    if (c == '\\' && pos + 1 < text.size() && (text[pos + 1] == '\\' || text[pos + 1] == '"')) {
      out += text[++pos];
    } else {
      out += c;
    }
  }
  return false;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "aa,bb,cc" with blanks allowed around the commas.
bool ReadHexList(std::string_view text, std::vector<std::uint8_t>& out) {
  out.clear();
  std::size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && IsBlank(text[pos])) ++pos;
    if (pos == text.size()) break;
    if (pos + 1 >= text.size()) return false;
    const int high = HexDigit(text[pos]);
    const int low = HexDigit(text[pos + 1]);
    if (high < 0 || low < 0) return false;
    out.push_back(static_cast<std::uint8_t>(high * 16 + low));
    pos += 2;
    while (pos < text.size() && IsBlank(text[pos])) ++pos;
    if (pos < text.size()) {
      if (text[pos] != ',') return false;
      ++pos;
    }
  }
  return true;
}

bool IsStringType(std::uint32_t type) { return type == 1 || type == 2 || type == 7; }

bool ReadValueData(std::string_view text, bool unicode, RegistryFileValue& value) {
  if (!text.empty() && text[0] == '"') {
    std::size_t pos = 0;
    std::string body;
    if (!ReadQuoted(text, pos, body) || !TrimLeft(text.substr(pos)).empty()) return false;
    value.Type = 1;
    value.Data.assign(body.begin(), body.end());
    value.Data.push_back(0);
    return true;
  }
  if (StartsWithNoCase(text, "dword:")) {
    const std::string_view digits = TrimRight(text.substr(6));
    if (digits.empty() || digits.size() > 8) return false;
    std::uint32_t number = 0;
    for (const char c : digits) {
      const int d = HexDigit(c);
      if (d < 0) return false;
      number = number * 16 + static_cast<std::uint32_t>(d);
    }
    value.Type = 4;
    value.Data = {static_cast<std::uint8_t>(number), static_cast<std::uint8_t>(number >> 8),
                  static_cast<std::uint8_t>(number >> 16), static_cast<std::uint8_t>(number >> 24)};
    return true;
  }
  std::size_t listStart = 0;
  if (StartsWithNoCase(text, "hex:")) {
    value.Type = 3;
    listStart = 4;
  } else if (StartsWithNoCase(text, "hex(")) {
    const auto close = text.find("):", 4);
    if (close == std::string_view::npos || close == 4 || close > 12) return false;
    std::uint32_t type = 0;
    for (std::size_t i = 4; i < close; ++i) {
      const int d = HexDigit(text[i]);
      if (d < 0) return false;
      type = type * 16 + static_cast<std::uint32_t>(d);
    }
    value.Type = type;
    listStart = close + 2;
  } else {
    return false;
  }
  if (!ReadHexList(text.substr(listStart), value.Data)) return false;
  if (unicode && IsStringType(value.Type)) {
    std::string utf8 = Utf16LeToUtf8(std::string(value.Data.begin(), value.Data.end()));
    value.Data.assign(utf8.begin(), utf8.end());
  }
  return true;
}

// Calls visit with each line, a continued hex list joined into one line,
// until visit returns false. Each byte of text is looked at a fixed number of
// times, however long a line or a continuation grows.
template <typename Visit>
void ForEachLogicalLine(std::string_view text, Visit visit) {
  std::string joined;  // a continued hex list so far, without the backslashes
  bool continuing = false;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = TrimRight(text.substr(start, end - start));
    start = end + 1;
    if (continuing) {
      joined.append(TrimLeft(line));
      line = joined;
    }
    // Only hex lists continue over lines; a string value never does. A joined
    // line already holds "=hex", so only its first part needs the search.
    if (!line.empty() && line.back() == '\\' && (continuing || ContainsNoCase(line, "=hex"))) {
      if (continuing) {
        joined.pop_back();
      } else {
        joined.assign(line.data(), line.size() - 1);
        continuing = true;
      }
      continue;
    }
    continuing = false;
    if (!visit(line)) return;
  }
  if (continuing) visit(std::string_view(joined));
}

// The key a "[...]" line opens, or nullptr when it opens none here.
std::map<std::string, RegistryFileValue>* OpenKey(std::string_view line, RegistryFileKeys& keys) {
  if (line.back() != ']' || line.size() < 2 || line[1] == '-') return nullptr;
  std::string_view path = line.substr(1, line.size() - 2);
  if (!StartsWithNoCase(path, kRoot)) return nullptr;
  path.remove_prefix(sizeof(kRoot) - 1);
  if (!path.empty() && path[0] != '\\') return nullptr;
  if (!path.empty()) path.remove_prefix(1);
  while (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  // A key name is never empty, so such a path names no key.
  if ((!path.empty() && path.front() == '\\') || path.find("\\\\") != std::string_view::npos) {
    return nullptr;
  }
  const std::size_t depth =
      path.empty() ? 0 : 1 + static_cast<std::size_t>(std::count(path.begin(), path.end(), '\\'));
  if (depth > kMaxKeyDepth) return nullptr;
  std::string lower(path);
  AsciiLowerInPlace(lower);
  const auto [key, added] = keys.try_emplace(lower);
  // Every key in the map already has its parents, so the walk up stops at the
  // first parent that is there.
  for (std::size_t sep = lower.rfind('\\'); added && sep != std::string::npos;
       sep = sep == 0 ? std::string::npos : lower.rfind('\\', sep - 1)) {
    if (!keys.try_emplace(lower.substr(0, sep)).second) break;
  }
  return &key->second;
}

}  // namespace

RegistryFileKeys ParseRegistryFile(const std::string& bytes) {
  RegistryFileKeys keys;
  std::string decoded;
  std::string_view text = bytes;
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    decoded = Utf16LeToUtf8(bytes.substr(2));
    text = decoded;
  } else if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) {
    text.remove_prefix(3);
  }
  bool first = true;
  bool unicode = false;
  std::map<std::string, RegistryFileValue>* current = nullptr;
  std::string name;
  ForEachLogicalLine(text, [&](std::string_view whole) {
    if (first) {
      first = false;
      unicode = whole == "Windows Registry Editor Version 5.00";
      return unicode || whole == "REGEDIT4";
    }
    const std::string_view line = TrimLeft(whole);
    if (line.empty() || line[0] == ';') return true;
    if (line[0] == '[') {
      current = OpenKey(line, keys);
      return true;
    }
    if (current == nullptr) return true;
    std::size_t pos = 0;
    name.clear();
    if (line[0] == '@') {
      pos = 1;
    } else if (line[0] != '"' || !ReadQuoted(line, pos, name)) {
      return true;
    }
    while (pos < line.size() && IsBlank(line[pos])) ++pos;
    if (pos >= line.size() || line[pos] != '=') return true;
    const std::string_view data = TrimLeft(line.substr(pos + 1));
    if (data == "-") return true;
    RegistryFileValue value;
    if (ReadValueData(data, unicode, value)) {
      AsciiLowerInPlace(name);
      (*current)[name] = std::move(value);
    }
    return true;
  });
  return keys;
}

}  // namespace platform
