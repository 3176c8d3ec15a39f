/*
 * Writes the JSON text of request bodies. write_value walks an ordered_json recursively, emitting
 * objects and arrays itself so that every float goes through format_json_double, and it hands keys
 * and other scalars to nlohmann's compact dump with invalid UTF-8 replaced. format_json_double
 * reshapes the shortest scientific digits from std::to_chars into plain or exponent form.
 */
#include "llm/json_write.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace brevano::llm {

std::string format_json_double(double value) {
  if (!std::isfinite(value)) return "null";
  // The shortest round-trip digits, as d.ddde±x.
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  if (error != std::errc()) return "null";
  std::string_view text(buffer, static_cast<size_t>(end - buffer));

  std::string out;
  if (!text.empty() && text.front() == '-') {
    out.push_back('-');
    text.remove_prefix(1);
  }
  const size_t e_at = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e_at)) {
    if (c != '.') digits.push_back(c);
  }
  // The exponent after the 'e'; "1.5e-07" gives the digits "15" and the exponent -7.
  const int exponent = std::atoi(std::string(text.substr(e_at + 1)).c_str());
  // Covers negative zero as well, which gives "-0.0".
  if (digits == "0") return out + "0.0";

  // kk: where the decimal point falls, counted in digits from the first one.
  const int length = static_cast<int>(digits.size());
  const int kk = exponent + 1;
  // A whole number of up to 16 digits: 100000 has digits "1" and kk 6, so "1", five zeros and ".0"
  // give "100000.0".
  if (length <= kk && kk <= 16) {
    out += digits;
    out.append(static_cast<size_t>(kk - length), '0');
    out += ".0";
  } else if (0 < kk && kk <= 16) {
    out += digits.substr(0, static_cast<size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<size_t>(kk));
  } else if (-5 < kk && kk <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits.substr(0, 1);
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

namespace {

void write_value(const nlohmann::ordered_json& value, std::string& out) {
  using Value = nlohmann::ordered_json;
  switch (value.type()) {
    case Value::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out.push_back(',');
        first = false;
        // Each key is dumped as a JSON string, so its quotes and control characters are escaped.
        out += Value(key).dump(-1, ' ', false, Value::error_handler_t::replace);
        out.push_back(':');
        write_value(member, out);
      }
      out.push_back('}');
      return;
    }
    case Value::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& element : value) {
        if (!first) out.push_back(',');
        first = false;
        write_value(element, out);
      }
      out.push_back(']');
      return;
    }
    case Value::value_t::number_float:
      out += format_json_double(value.get<double>());
      return;
    default:
      out += value.dump(-1, ' ', false, Value::error_handler_t::replace);
      return;
  }
}

}  // namespace

std::string write_json(const nlohmann::ordered_json& value) {
  std::string out;
  write_value(value, out);
  return out;
}

}  // namespace brevano::llm
