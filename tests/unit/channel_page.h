// A page that keeps every channel message the native side sends it, by
// channel, for tests of streaming commands.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/bridge/page.h"

namespace brevano::test {

class ChannelPage : public framework::PageSink {
 public:
  void deliver(std::string message_json) override {
    auto envelope = nlohmann::json::parse(message_json);
    std::lock_guard lock(mutex_);
    if (envelope["kind"] == "channel") by_channel_[envelope["id"].get<std::uint64_t>()].push_back(envelope["message"]);
    changed_.notify_all();
  }
  // Waits until every channel in [first, last) has a Complete or Error.
  bool all_ended(std::uint64_t first, std::uint64_t last, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      for (auto channel = first; channel < last; ++channel) {
        const auto& messages = by_channel_[channel];
        if (messages.empty() || messages.back()["event"] == "Token") return false;
      }
      return true;
    });
  }
  // Waits until the channel has a Complete or Error (and a little longer, so
  // that anything sent after it would show), then returns its messages.
  std::vector<nlohmann::json> finished(std::uint64_t channel, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] {
      const auto& messages = by_channel_[channel];
      return !messages.empty() && messages.back()["event"] != "Token";
    });
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    lock.lock();
    return by_channel_[channel];
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::uint64_t, std::vector<nlohmann::json>> by_channel_;
};

}  // namespace brevano::test
