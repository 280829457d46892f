// The export's value forms: entities decoded by a single pass that never writes more bytes than it
// read, and the dates checked against the calendar so that no cell becomes a day that is not one.
#include "history/export_values.h"

#include <cstring>

namespace finvsort::history {
namespace {

struct NamedEntity {
  const char* name;  // between '&' and ';'
  char letter;
};
constexpr NamedEntity kNamedEntities[] = {
    {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''},
};

// The longest entity that is decoded: "&#x10FFFF;" or "&#1114111;" with leading zeros cut off,
// leading zeros allowed up to this length.
constexpr std::size_t kLongestEntity = 16;

// The UTF-8 bytes of code point (a scalar value) into out; their count.
std::size_t EncodeUtf8(unsigned long code, char* out) {
  if (code < 0x80) {
    out[0] = static_cast<char>(code);
    return 1;
  }
  if (code < 0x800) {
    out[0] = static_cast<char>(0xC0 | (code >> 6));
    out[1] = static_cast<char>(0x80 | (code & 0x3F));
    return 2;
  }
  if (code < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (code >> 12));
    out[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (code & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (code >> 18));
  out[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (code & 0x3F));
  return 4;
}

int DigitValue(char c, int base) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (base == 16 && c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (base == 16 && c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// The entity at at ('&' there), decoded into letter (up to 4 bytes): the entity's length, or 0
// when it is none that is decoded.
std::size_t DecodeEntity(const char* at, char (&letter)[4], std::size_t& letterLength) {
  const char* end = at + 1;
  while (*end != '\0' && *end != ';' && *end != '&' &&
         end - at < static_cast<long>(kLongestEntity)) {
    ++end;
  }
  if (*end != ';') {
    return 0;
  }
  const char* name = at + 1;
  const auto nameLength = static_cast<std::size_t>(end - name);
  const std::size_t entityLength = nameLength + 2;
  if (nameLength >= 2 && name[0] == '#') {
    const bool hex = name[1] == 'x' || name[1] == 'X';
    const int base = hex ? 16 : 10;
    const char* digit = name + (hex ? 2 : 1);
    if (digit == end) {
      return 0;
    }
    unsigned long code = 0;
    for (; digit != end; ++digit) {
      const int value = DigitValue(*digit, base);
      if (value < 0) {
        return 0;
      }
      code = code * static_cast<unsigned long>(base) + static_cast<unsigned long>(value);
      if (code > 0x10FFFF) {
        return 0;
      }
    }
    if (code == 0 || (code >= 0xD800 && code <= 0xDFFF)) {
      return 0;
    }
    letterLength = EncodeUtf8(code, letter);
    return entityLength;
  }
  for (const NamedEntity& entity : kNamedEntities) {
    if (std::strlen(entity.name) == nameLength && std::memcmp(entity.name, name, nameLength) == 0) {
      letter[0] = entity.letter;
      letterLength = 1;
      return entityLength;
    }
  }
  return 0;
}

bool IsLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

bool IsRealDay(const CalendarTime& date) {
  constexpr int kDaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (date.year < 1900 || date.year > 9999 || date.month < 1 || date.month > 12 || date.day < 1) {
    return false;
  }
  const int days =
      kDaysInMonth[date.month - 1] + (date.month == 2 && IsLeapYear(date.year) ? 1 : 0);
  return date.day <= days;
}

// The count digits at text as a number, or -1 when one of them is no digit.
int ReadDigits(const char* text, int count) {
  int value = 0;
  for (int i = 0; i < count; ++i) {
    if (text[i] < '0' || text[i] > '9') {
      return -1;
    }
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// Reads what pattern describes: 'd' a digit, any other character itself, then the end.
bool MatchesPattern(const char* value, const char* pattern) {
  for (; *pattern != '\0'; ++pattern, ++value) {
    if (*pattern == 'd' ? (*value < '0' || *value > '9') : *value != *pattern) {
      return false;
    }
  }
  return *value == '\0';
}

void WriteNumber(int value, int width, char* out) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

}  // namespace

void DecodeXmlEntities(const char* value, char* out, std::size_t capacity) {
  if (capacity == 0) {
    return;
  }
  std::size_t used = 0;
  const char* at = value;
  while (*at != '\0') {
    char letter[4] = {};
    std::size_t letterLength = 1;
    std::size_t consumed = 1;
    if (*at == '&') {
      consumed = DecodeEntity(at, letter, letterLength);
    }
    if (consumed == 0 || *at != '&') {
      // A letter of the value itself, whole: the bytes its lead byte announces.
      const auto lead = static_cast<unsigned char>(*at);
      const std::size_t announced = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
      letterLength = 0;
      while (letterLength < announced && at[letterLength] != '\0') {
        letter[letterLength] = at[letterLength];
        ++letterLength;
      }
      consumed = letterLength;
    }
    if (used + letterLength >= capacity) {
      break;  // (a decoded letter goes whole or not at all)
    }
    std::memcpy(out + used, letter, letterLength);
    used += letterLength;
    at += consumed;
  }
  out[used] = '\0';
}

bool ReadInvoiceDate(const char* value, CalendarTime& date) {
  if (value == nullptr || !MatchesPattern(value, "dddddddd")) {
    return false;
  }
  date = CalendarTime{ReadDigits(value, 4), ReadDigits(value + 4, 2), ReadDigits(value + 6, 2)};
  return IsRealDay(date);
}

bool ReadRecordedTime(const char* value, CalendarTime& time) {
  if (value == nullptr || !MatchesPattern(value, "dddd-dd-ddTdd:dd:ddZ")) {
    return false;
  }
  time =
      CalendarTime{ReadDigits(value, 4),      ReadDigits(value + 5, 2),  ReadDigits(value + 8, 2),
                   ReadDigits(value + 11, 2), ReadDigits(value + 14, 2), ReadDigits(value + 17, 2)};
  return IsRealDay(time) && time.hour < 24 && time.minute < 60 && time.second < 60;
}

bool ReadIsoDate(const char* value, CalendarTime& date) {
  if (value == nullptr || !MatchesPattern(value, "dddd-dd-dd")) {
    return false;
  }
  date = CalendarTime{ReadDigits(value, 4), ReadDigits(value + 5, 2), ReadDigits(value + 8, 2)};
  return IsRealDay(date);
}

void WriteIsoDate(const CalendarTime& date, char (&text)[kIsoDateSize]) {
  WriteNumber(date.year, 4, text);
  text[4] = '-';
  WriteNumber(date.month, 2, text + 5);
  text[7] = '-';
  WriteNumber(date.day, 2, text + 8);
  text[10] = '\0';
}

void WriteIsoDateTime(const CalendarTime& time, char (&text)[kIsoDateTimeSize]) {
  char date[kIsoDateSize];
  WriteIsoDate(time, date);
  std::memcpy(text, date, 10);
  text[10] = ' ';
  WriteNumber(time.hour, 2, text + 11);
  text[13] = ':';
  WriteNumber(time.minute, 2, text + 14);
  text[16] = ':';
  WriteNumber(time.second, 2, text + 17);
  text[19] = '\0';
}

bool IsPlainNumber(const char* value) {
  const char* at = value + (*value == '-' ? 1 : 0);
  const char* digits = at;
  while (*at >= '0' && *at <= '9') {
    ++at;
  }
  if (at == digits) {
    return false;
  }
  if (*at == '.' || *at == ',') {
    const char* fraction = ++at;
    while (*at >= '0' && *at <= '9') {
      ++at;
    }
    if (at == fraction) {
      return false;
    }
  }
  return *at == '\0';
}

bool ReadAmount(const char* value, double& amount) {
  if (value == nullptr || !IsPlainNumber(value)) {
    return false;
  }
  constexpr int kMostDigits = 15;
  const bool negative = *value == '-';
  const char* at = value + (negative ? 1 : 0);
  while (*at == '0' && at[1] >= '0' && at[1] <= '9') {
    ++at;  // leading zeros are no significant digits
  }
  long long digits = 0;
  int count = 0;
  int decimals = 0;
  bool inFraction = false;
  for (; *at != '\0'; ++at) {
    if (*at == '.' || *at == ',') {
      inFraction = true;
      continue;
    }
    if (++count > kMostDigits) {
      return false;
    }
    digits = digits * 10 + (*at - '0');
    decimals += inFraction ? 1 : 0;
  }
  double scale = 1;
  for (int i = 0; i < decimals; ++i) {
    scale *= 10;
  }
  // One division of two exact values: the double nearest the decimal number.
  amount = static_cast<double>(digits) / scale;
  if (negative) {
    amount = -amount;
  }
  return true;
}

}  // namespace finvsort::history
