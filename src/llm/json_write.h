// JSON text of request bodies.
//
// nlohmann writes doubles in C's style (1e+20, 1e-07) and switches to the
// exponent form early (1e+15). Bodies need the shortest text that reads back
// to the same value, with a whole value always carrying ".0", so the float
// writer is ours; everything else is nlohmann's dump (invalid UTF-8 in a
// string is replaced, never thrown on a worker thread).
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace brevano::llm {

// 0.0, 1.0, 0.7, 100000.0, 1e16, 1.5e-7, 0.30000000000000004.
// Non-finite values (which JSON cannot carry) are written as null.
std::string format_json_double(double value);

// Compact JSON text, keys in the object's own order.
std::string write_json(const nlohmann::ordered_json& value);

}  // namespace brevano::llm
