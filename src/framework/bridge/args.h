// Taking a command's arguments from the page's argument object.
//
// Arguments are taken in their declared order; the first failure wins and is
// reported as "invalid args `key` for command `name`: reason". Keys a command
// does not read are ignored. An optional argument that is absent or null is
// "none"; a required one must be present and of its type.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/bridge/page.h"

namespace brevano::framework {

enum class ArgType {
  Text,     // JSON string
  Boolean,  // JSON true/false only (1 and 0 are refused)
  Number,   // any JSON number, as a 64-bit float
  U32,      // JSON integer 0..4294967295
  Channel,  // "__CHANNEL__:<n>"
  Record,   // a JSON value checked by the argument's own validator
};

struct ArgSpec {
  std::string key;
  ArgType type = ArgType::Text;
  bool optional = false;
  // Records only: the type name used in mismatch texts ("struct PromptContext",
  // "a sequence") and a validator that throws a description on a bad value.
  std::string record_name;
  std::function<void(const nlohmann::json&)> validate_record;
};

ArgSpec text_arg(std::string key, bool optional = false);
ArgSpec bool_arg(std::string key, bool optional = false);
ArgSpec number_arg(std::string key, bool optional = false);
ArgSpec u32_arg(std::string key, bool optional = false);
ArgSpec channel_arg(std::string key);
// A record that must be a JSON object.
ArgSpec object_arg(std::string key, std::string struct_name, bool optional = false,
                   std::function<void(const nlohmann::json&)> validate = nullptr);
// Any JSON value, passed through unchanged.
ArgSpec any_arg(std::string key, bool optional = true);
// A record that must be a JSON array.
ArgSpec list_arg(std::string key, bool optional = false,
                 std::function<void(const nlohmann::json&)> validate = nullptr);

// The call's payload: a JSON value (normally an object) or raw bytes.
// Arguments keep the key order the page wrote (stores save objects as given).
struct Payload {
  nlohmann::ordered_json args = nlohmann::ordered_json::object();
  bool is_bytes = false;
  // Argument key -> the first key given twice in an object inside it.
  std::map<std::string, std::string> duplicate_fields;
};

// The converted arguments a body reads. Getters assume the arguments were
// validated against the command's specs (they throw std::logic_error otherwise).
class CommandArgs {
 public:
  using Value = std::variant<std::monostate, std::string, bool, double, std::uint32_t,
                             std::shared_ptr<Channel>, nlohmann::ordered_json>;
  void set(const std::string& key, Value value) { values_[key] = std::move(value); }

  const std::string& text(const std::string& key) const;
  std::optional<std::string> optional_text(const std::string& key) const;
  bool boolean(const std::string& key) const;
  std::optional<bool> optional_boolean(const std::string& key) const;
  std::optional<double> optional_number(const std::string& key) const;
  std::optional<std::uint32_t> optional_u32(const std::string& key) const;
  std::shared_ptr<Channel> channel(const std::string& key) const;
  // Records: the JSON value, or null when an optional record is none.
  nlohmann::json record(const std::string& key) const;
  // The same with the page's key order kept.
  const nlohmann::ordered_json& ordered_record(const std::string& key) const;
  bool has(const std::string& key) const;

 private:
  const Value* find(const std::string& key) const;
  std::map<std::string, Value> values_;
};

// Describes a value the way a JSON reader reports a mismatch:
// "invalid type: integer `1`, expected a boolean".
std::string describe_mismatch(const nlohmann::json& value, std::string_view expected);

// Takes the arguments in order. On failure returns the full error text.
// `page` binds channel arguments to the calling page.
std::variant<CommandArgs, std::string> take_args(std::string_view command, const std::vector<ArgSpec>& specs,
                                                const Payload& payload, const std::shared_ptr<PageSink>& page,
                                                const std::string& page_token = {});

}  // namespace brevano::framework
