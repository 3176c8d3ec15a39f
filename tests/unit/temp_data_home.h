// A private XDG_DATA_HOME for one test: a fresh folder under /tmp made at
// construction; the variable's old value is put back and the folder removed
// at destruction.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

namespace brevano::testing_support {

class TempDataHome {
 public:
  explicit TempDataHome(const std::string& tag) {
    std::string pattern = "/tmp/brevano-" + tag + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
    home_ = pattern;
    if (const char* old = std::getenv("XDG_DATA_HOME")) saved_ = old;
    ::setenv("XDG_DATA_HOME", home_.c_str(), 1);
  }
  ~TempDataHome() {
    if (saved_) {
      ::setenv("XDG_DATA_HOME", saved_->c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
  }
  TempDataHome(const TempDataHome&) = delete;
  TempDataHome& operator=(const TempDataHome&) = delete;

  const std::filesystem::path& path() const { return home_; }

 private:
  std::filesystem::path home_;
  std::optional<std::string> saved_;
};

}  // namespace brevano::testing_support
