// Parser of regedit export text; standalone so that it can be fuzzed.
#include "platform/posix/RegistryFile.h"

#include <cctype>

#include "platform/posix/Utf8.h"

namespace Platform {

void AppendUtf8(std::uint32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string Utf16LeToUtf8(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  const std::size_t units = bytes.size() / 2;
  auto unit = [&bytes](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[2 * i])) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[2 * i + 1])) << 8);
  };
  for (std::size_t i = 0; i < units; ++i) {
    std::uint32_t cp = unit(i);
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < units && unit(i + 1) >= 0xDC00 &&
        unit(i + 1) < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp < 0xE000) {
      cp = 0xFFFD;
    }
    AppendUtf8(cp, out);
  }
  return out;
}

namespace {

const char kRoot[] = "hkey_local_machine";

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string TrimRight(const std::string& text) {
  std::size_t end = text.size();
  while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r')) --end;
  return text.substr(0, end);
}

std::string TrimLeft(const std::string& text) {
  std::size_t start = 0;
  while (start < text.size() && (text[start] == ' ' || text[start] == '\t')) ++start;
  return text.substr(start);
}

// A quoted string starting at text[pos] == '"'; pos ends after the closing quote.
bool ReadQuoted(const std::string& text, std::size_t& pos, std::string& out) {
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
bool ReadHexList(const std::string& text, std::vector<std::uint8_t>& out) {
  out.clear();
  std::size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
    if (pos == text.size()) break;
    if (pos + 1 >= text.size()) return false;
    const int high = HexDigit(text[pos]);
    const int low = HexDigit(text[pos + 1]);
    if (high < 0 || low < 0) return false;
    out.push_back(static_cast<std::uint8_t>(high * 16 + low));
    pos += 2;
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
    if (pos < text.size()) {
      if (text[pos] != ',') return false;
      ++pos;
    }
  }
  return true;
}

bool IsStringType(std::uint32_t type) { return type == 1 || type == 2 || type == 7; }

bool ReadValueData(const std::string& text, bool unicode, RegistryFileValue& value) {
  if (!text.empty() && text[0] == '"') {
    std::size_t pos = 0;
    std::string body;
    if (!ReadQuoted(text, pos, body) || !TrimLeft(text.substr(pos)).empty()) return false;
    value.Type = 1;
    value.Data.assign(body.begin(), body.end());
    value.Data.push_back(0);
    return true;
  }
  const std::string lower = Lower(text);
  if (lower.rfind("dword:", 0) == 0) {
    const std::string digits = TrimRight(text.substr(6));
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
  if (lower.rfind("hex:", 0) == 0) {
    value.Type = 3;
    listStart = 4;
  } else if (lower.rfind("hex(", 0) == 0) {
    const auto close = lower.find("):", 4);
    if (close == std::string::npos || close == 4 || close > 12) return false;
    std::uint32_t type = 0;
    for (std::size_t i = 4; i < close; ++i) {
      const int d = HexDigit(lower[i]);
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

// The file's text as UTF-8, judged by its byte-order mark.
std::string DecodeText(const std::string& bytes) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    return Utf16LeToUtf8(bytes.substr(2));
  }
  if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) return bytes.substr(3);
  return bytes;
}

std::vector<std::string> LogicalLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string pending;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = TrimRight(text.substr(start, end - start));
    if (!pending.empty()) line = pending.append(TrimLeft(line));
    pending.clear();
    // Only hex lists continue over lines; a string value never does.
    if (!line.empty() && line.back() == '\\' && Lower(line).find("=hex") != std::string::npos) {
      line.pop_back();
      pending = line;
    } else {
      lines.push_back(line);
    }
    start = end + 1;
  }
  if (!pending.empty()) lines.push_back(pending);
  return lines;
}

}  // namespace

RegistryFileKeys ParseRegistryFile(const std::string& bytes) {
  RegistryFileKeys keys;
  const std::vector<std::string> lines = LogicalLines(DecodeText(bytes));
  if (lines.empty()) return keys;
  bool unicode = false;
  if (lines[0] == "Windows Registry Editor Version 5.00") {
    unicode = true;
  } else if (lines[0] != "REGEDIT4") {
    return keys;
  }
  std::map<std::string, RegistryFileValue>* current = nullptr;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string line = TrimLeft(lines[i]);
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      current = nullptr;
      if (line.back() != ']' || line.size() < 2 || line[1] == '-') continue;
      std::string path = Lower(line.substr(1, line.size() - 2));
      if (path.rfind(kRoot, 0) != 0) continue;
      path.erase(0, sizeof(kRoot) - 1);
      if (!path.empty() && path[0] != '\\') continue;
      if (!path.empty()) path.erase(0, 1);
      while (!path.empty() && path.back() == '\\') path.pop_back();
      // A key name is never empty, so such a path names no key.
      if ((!path.empty() && path.front() == '\\') || path.find("\\\\") != std::string::npos) {
        continue;
      }
      for (std::size_t sep = path.find('\\'); sep != std::string::npos;
           sep = path.find('\\', sep + 1)) {
        keys[path.substr(0, sep)];
      }
      current = &keys[path];
      continue;
    }
    if (current == nullptr) continue;
    std::string name;
    std::size_t pos = 0;
    if (line[0] == '@') {
      pos = 1;
    } else if (line[0] != '"' || !ReadQuoted(line, pos, name)) {
      continue;
    }
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    if (pos >= line.size() || line[pos] != '=') continue;
    const std::string data = TrimLeft(line.substr(pos + 1));
    if (data == "-") continue;
    RegistryFileValue value;
    if (ReadValueData(data, unicode, value)) (*current)[Lower(name)] = std::move(value);
  }
  return keys;
}

}  // namespace Platform
