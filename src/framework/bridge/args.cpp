/*
 * Turns a call's payload into typed CommandArgs by walking a command's ArgSpec list in declared
 * order. take_args looks each key up in the argument object, settles absent or null values by the
 * optional flag, refuses duplicated fields for validated records, and hands the rest to convert,
 * which returns either a typed value or a reason text. The spec factories build the specs, and
 * record specs carry a validator lambda whose throw convert turns into a reason. unexpected,
 * describe_mismatch and invalid_value word the errors the way a JSON reader does. The CommandArgs
 * getters read values back through get_as, which throws logic_error for an undeclared key or a
 * wrong type and gives null for none.
 */
#include "framework/bridge/args.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace brevano::framework {
namespace {

// A channel argument is this prefix followed by a decimal id, e.g. "__CHANNEL__:7" yields id 7.
constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

ArgSpec make(std::string key, ArgType type, bool optional) {
  ArgSpec spec;
  spec.key = std::move(key);
  spec.type = type;
  spec.optional = optional;
  return spec;
}

// Mirrors how a JSON reader names the value it found.
std::string unexpected(const nlohmann::json& value) {
  using V = nlohmann::json::value_t;
  switch (value.type()) {
    case V::null:
      return "null";
    case V::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case V::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case V::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case V::number_float: {
      std::string text = value.dump();
      // ".0" is added only when the dumped text has neither a point nor an exponent, so a whole
      // float still reads as floating point, e.g. "3" becomes "3.0".
      if (text.find_first_of(".eE") == std::string::npos) text += ".0";
      return "floating point `" + text + "`";
    }
    case V::string:
      // The string is shown quoted and escaped; invalid UTF-8 is replaced rather than making dump
      // throw.
      return "string " + value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    case V::array:
      return "sequence";
    case V::object:
      return "map";
    default:
      return "unknown value";
  }
}

std::string invalid_value(const nlohmann::json& value, std::string_view expected) {
  return "invalid value: " + unexpected(value) + ", expected " + std::string(expected);
}

// Converts one present, non-null value; returns the reason on failure.
std::variant<CommandArgs::Value, std::string> convert(const ArgSpec& spec, const nlohmann::ordered_json& ordered,
                                                     const std::shared_ptr<PageSink>& page,
                                                     const std::string& page_token) {
  // The type checks run on a plain json copy, but the Record case stores the ordered original so
  // the page's key order survives.
  const nlohmann::json value(ordered);
  switch (spec.type) {
    case ArgType::Text:
      if (!value.is_string()) return describe_mismatch(value, "a string");
      return CommandArgs::Value(value.get<std::string>());
    case ArgType::Boolean:
      if (!value.is_boolean()) return describe_mismatch(value, "a boolean");
      return CommandArgs::Value(value.get<bool>());
    case ArgType::Number:
      if (!value.is_number()) return describe_mismatch(value, "f64");
      return CommandArgs::Value(value.get<double>());
    case ArgType::U32: {
      // An out-of-range integer is a value error, not a type error: 4294967296 gives "invalid
      // value: integer `4294967296`, expected u32", while 1.5 gives "invalid type: floating point
      // `1.5`, expected u32".
      if (value.is_number_unsigned()) {
        auto n = value.get<std::uint64_t>();
        if (n > std::numeric_limits<std::uint32_t>::max()) return invalid_value(value, "u32");
        return CommandArgs::Value(static_cast<std::uint32_t>(n));
      }
      if (value.is_number_integer()) {
        // Values built in C++ may be signed even when they are not negative.
        auto n = value.get<std::int64_t>();
        if (n < 0 || n > std::numeric_limits<std::uint32_t>::max()) return invalid_value(value, "u32");
        return CommandArgs::Value(static_cast<std::uint32_t>(n));
      }
      return describe_mismatch(value, "u32");
    }
    case ArgType::Channel: {
      if (!value.is_string()) return describe_mismatch(value, "a string");
      const auto& text = value.get_ref<const std::string&>();
      std::uint64_t id = 0;
      const char* begin = text.data() + kChannelPrefix.size();
      const char* end = text.data() + text.size();
      // from_chars must consume everything after the prefix, so "__CHANNEL__:" (no digits),
      // "__CHANNEL__:12x" and a leading sign are all refused.
      if (text.rfind(kChannelPrefix, 0) != 0 || begin == end ||
          std::from_chars(begin, end, id).ptr != end) {
        return invalid_value(value, "a string of the form __CHANNEL__:<id>");
      }
      // The channel is bound to the calling page and its token, so what it sends goes back to the
      // page that made the call.
      return CommandArgs::Value(std::make_shared<Channel>(id, page, page_token));
    }
    case ArgType::Record:
      // A validator's exception text becomes the reason; any_arg sets no validator, so any
      // non-null value passes.
      if (spec.validate_record) {
        try {
          spec.validate_record(value);
        } catch (const std::exception& e) {
          return std::string(e.what());
        }
      }
      return CommandArgs::Value(ordered);
  }
  // Reached only for a type value outside the enum's listed cases.
  return std::string("unsupported argument type");
}

}  // namespace

ArgSpec text_arg(std::string key, bool optional) { return make(std::move(key), ArgType::Text, optional); }
ArgSpec bool_arg(std::string key, bool optional) { return make(std::move(key), ArgType::Boolean, optional); }
ArgSpec number_arg(std::string key, bool optional) { return make(std::move(key), ArgType::Number, optional); }
ArgSpec u32_arg(std::string key, bool optional) { return make(std::move(key), ArgType::U32, optional); }
ArgSpec channel_arg(std::string key) { return make(std::move(key), ArgType::Channel, false); }

ArgSpec object_arg(std::string key, std::string struct_name, bool optional,
                   std::function<void(const nlohmann::json&)> validate) {
  auto spec = make(std::move(key), ArgType::Record, optional);
  // record_name serves both the validator's mismatch text and the "present but null" text in
  // take_args.
  spec.record_name = "struct " + struct_name;
  // The object check runs before the caller's validator, e.g. [1] for "PromptContext" fails with
  // "invalid type: sequence, expected struct PromptContext".
  spec.validate_record = [name = spec.record_name, validate = std::move(validate)](const nlohmann::json& value) {
    if (!value.is_object()) throw std::runtime_error(describe_mismatch(value, name));
    if (validate) validate(value);
  };
  return spec;
}

// Having no validator, it also skips the duplicate-field check in take_args.
ArgSpec any_arg(std::string key, bool optional) {
  auto spec = make(std::move(key), ArgType::Record, optional);
  spec.record_name = "any valid JSON value";
  return spec;
}

ArgSpec list_arg(std::string key, bool optional, std::function<void(const nlohmann::json&)> validate) {
  auto spec = make(std::move(key), ArgType::Record, optional);
  spec.record_name = "a sequence";
  spec.validate_record = [validate = std::move(validate)](const nlohmann::json& value) {
    if (!value.is_array()) throw std::runtime_error(describe_mismatch(value, "a sequence"));
    if (validate) validate(value);
  };
  return spec;
}

std::string describe_mismatch(const nlohmann::json& value, std::string_view expected) {
  return "invalid type: " + unexpected(value) + ", expected " + std::string(expected);
}

std::variant<CommandArgs, std::string> take_args(std::string_view command, const std::vector<ArgSpec>& specs,
                                                const Payload& payload, const std::shared_ptr<PageSink>& page,
                                                const std::string& page_token) {
  CommandArgs taken;
  for (const auto& spec : specs) {
    auto fail = [&](const std::string& reason) {
      return "invalid args `" + spec.key + "` for command `" + std::string(command) + "`: " + reason;
    };
    // A bytes payload fails on the first spec; a command with no specs never enters the loop and
    // so accepts one.
    if (payload.is_bytes) {
      return fail("command " + std::string(command) + " expected a value for key " + spec.key +
                  " but the IPC call used a bytes payload");
    }
    const nlohmann::ordered_json* value = nullptr;
    // When args is not an object (an array, say), every key counts as absent.
    if (payload.args.is_object()) {
      auto it = payload.args.find(spec.key);
      if (it != payload.args.end()) value = &*it;
    }
    if (value == nullptr || value->is_null()) {
      if (spec.optional) {
        // None is stored as monostate so the key stays declared: has() is false and the optional
        // getters give nullopt instead of throwing.
        taken.set(spec.key, std::monostate{});
        continue;
      }
      // Absent and null differ for a required argument: a required bool_arg "flag" given null
      // yields "invalid args `flag` for command `x`: invalid type: null, expected a boolean".
      if (value == nullptr) return fail("command " + std::string(command) + " missing required key " + spec.key);
      // Present but null for a required argument: a type error.
      std::string expected = spec.type == ArgType::Text      ? "a string"
                             : spec.type == ArgType::Boolean ? "a boolean"
                             : spec.type == ArgType::Number  ? "f64"
                             : spec.type == ArgType::U32     ? "u32"
                             : spec.type == ArgType::Channel ? "a string"
                                                             : spec.record_name;
      return fail(describe_mismatch(nlohmann::json(*value), expected));
    }
    // Only records with a validator check duplicates, so any_arg values pass even with a repeated
    // field.
    if (spec.type == ArgType::Record && spec.validate_record) {
      // Records refuse a field given twice; the last one must not win silently.
      if (auto dup = payload.duplicate_fields.find(spec.key); dup != payload.duplicate_fields.end()) {
        return fail("duplicate field `" + dup->second + "`");
      }
    }
    auto converted = convert(spec, *value, page, page_token);
    if (auto* reason = std::get_if<std::string>(&converted)) return fail(*reason);
    taken.set(spec.key, std::move(std::get<CommandArgs::Value>(converted)));
  }
  return taken;
}

const CommandArgs::Value* CommandArgs::find(const std::string& key) const {
  auto it = values_.find(key);
  return it == values_.end() ? nullptr : &it->second;
}

// False both for a key no spec declared and for an optional argument that is none.
bool CommandArgs::has(const std::string& key) const {
  auto* v = find(key);
  return v && !std::holds_alternative<std::monostate>(*v);
}

template <typename T>
static const T* get_as(const CommandArgs::Value* v, const std::string& key) {
  if (!v) throw std::logic_error("argument " + key + " was not declared");
  if (std::holds_alternative<std::monostate>(*v)) return nullptr;
  if (auto* typed = std::get_if<T>(v)) return typed;
  throw std::logic_error("argument " + key + " read with the wrong type");
}

// The required getters turn none into a logic_error, since take_args only stores none for optional
// specs.
const std::string& CommandArgs::text(const std::string& key) const {
  if (auto* v = get_as<std::string>(find(key), key)) return *v;
  throw std::logic_error("required argument " + key + " is none");
}
std::optional<std::string> CommandArgs::optional_text(const std::string& key) const {
  if (auto* v = get_as<std::string>(find(key), key)) return *v;
  return std::nullopt;
}
bool CommandArgs::boolean(const std::string& key) const {
  if (auto* v = get_as<bool>(find(key), key)) return *v;
  throw std::logic_error("required argument " + key + " is none");
}
std::optional<bool> CommandArgs::optional_boolean(const std::string& key) const {
  if (auto* v = get_as<bool>(find(key), key)) return *v;
  return std::nullopt;
}
std::optional<double> CommandArgs::optional_number(const std::string& key) const {
  if (auto* v = get_as<double>(find(key), key)) return *v;
  return std::nullopt;
}
std::optional<std::uint32_t> CommandArgs::optional_u32(const std::string& key) const {
  if (auto* v = get_as<std::uint32_t>(find(key), key)) return *v;
  return std::nullopt;
}
std::shared_ptr<Channel> CommandArgs::channel(const std::string& key) const {
  if (auto* v = get_as<std::shared_ptr<Channel>>(find(key), key)) return *v;
  throw std::logic_error("required argument " + key + " is none");
}
// For a none record the static null below converts to a null json.
nlohmann::json CommandArgs::record(const std::string& key) const { return nlohmann::json(ordered_record(key)); }

const nlohmann::ordered_json& CommandArgs::ordered_record(const std::string& key) const {
  // A single static null, so the returned reference stays valid for a none record.
  static const nlohmann::ordered_json none;
  if (auto* v = get_as<nlohmann::ordered_json>(find(key), key)) return *v;
  return none;
}

}  // namespace brevano::framework
