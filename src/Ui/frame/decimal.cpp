/*
 * Converts between text and double with from_chars and to_chars, which ignore the locale. Reading
 * first rebuilds the leading number in the one form from_chars accepts; both directions fall back
 * to zero on failure.
 */
#include "decimal.h"

#include <cctype>
#include <charconv>
#include <cstdio>

double ReadDecimal(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  // from_chars rejects a leading plus and a comma, so " +1,5e3mm" is rebuilt as "1.5e3" and gives
  // 1500.
  std::string number;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    if (text[i] == '-') number += '-';
    ++i;
  }
  // A second separator ends the number: "1.234,5" reads as 1.234.
  bool separator = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      number += c;
    } else if ((c == '.' || c == ',') && !separator) {
      number += '.';
      separator = true;
    } else if ((c == 'e' || c == 'E') && number.find_first_of("0123456789") != std::string::npos) {
      // An exponent is taken only when digits follow it.
      size_t j = i + 1;
      std::string exponent = "e";
      if (j < text.size() && (text[j] == '+' || text[j] == '-')) exponent += text[j++];
      if (j >= text.size() || !std::isdigit(static_cast<unsigned char>(text[j]))) break;
      while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) exponent += text[j++];
      number += exponent;
      break;
    } else {
      break;
    }
  }
  double value = 0;
  const auto result = std::from_chars(number.data(), number.data() + number.size(), value);
  return result.ec == std::errc() ? value : 0;
}

std::string WriteDecimal(double value, int decimals) {
  // to_chars adds no terminator and reports an error when the digits don't fit.
  char text[64];
  const auto result =
      std::to_chars(text, text + sizeof(text), value, std::chars_format::fixed, decimals < 0 ? 0 : decimals);
  return result.ec == std::errc() ? std::string(text, result.ptr) : std::string("0");
}
