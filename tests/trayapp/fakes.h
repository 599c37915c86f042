// Stand-ins for what the tray talks to: an icon facility that records its menu, dialogs that answer
// from a script and record what they were asked, alerts that record, and a scripted service whose
// clients behave like the control API's (sessions that expire, a service that is gone or
// restarted, events numbered from 1 after each start).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/error.h"
#include "notify/block_alert.h"
#include "platform/process.h"
#include "support/eventually.h"
#include "trayapp/click_slot.h"
#include "trayapp/icons.h"
#include "trayapp/service_client.h"
#include "trayapp/tray_facility.h"
#include "ui/dialogs.h"

namespace corvane::trayapp::testing {

// The tray tests wait up to 10 s, looking every 10 ms.
template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  return testsupport::Eventually(pred, limit, std::chrono::milliseconds(10));
}

class FakeFacility final : public TrayFacility {
 public:
  struct MenuItem {
    ItemId id = 0;  // 0: a separator
    std::string title, tooltip;
    bool visible = true, enabled = true;
  };
  enum class Icon { None, Active, Inactive, Other };
  // Run fails with this at once when set.
  Error startError;

  Error Run(const std::function<void()>& onReady) override {
    if (startError) return startError;
    onReady();
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return quit_; });
    return {};
  }
  void Quit() override {
    std::lock_guard lock(mu_);
    quit_ = true;
    cv_.notify_all();
  }
  void SetIcon(std::span<const std::uint8_t> ico) override {
    std::lock_guard lock(mu_);
    const std::vector<std::uint8_t> bytes(ico.begin(), ico.end());
    icon_ = bytes == ActiveIcon()     ? Icon::Active
            : bytes == InactiveIcon() ? Icon::Inactive
                                      : Icon::Other;
  }
  void SetTooltip(std::string_view text) override {
    std::lock_guard lock(mu_);
    tooltip_ = text;
  }
  void AddItem(ItemId id, std::string_view title, std::string_view tooltip) override {
    std::lock_guard lock(mu_);
    menu_.push_back({id, std::string(title), std::string(tooltip)});
  }
  void AddSeparator() override {
    std::lock_guard lock(mu_);
    menu_.push_back({});
  }
  void SetTitle(ItemId id, std::string_view title) override {
    edit(id, [&](MenuItem& m) { m.title = title; });
  }
  void SetItemTooltip(ItemId id, std::string_view tip) override {
    edit(id, [&](MenuItem& m) { m.tooltip = tip; });
  }
  void Show(ItemId id, bool visible) override {
    edit(id, [&](MenuItem& m) { m.visible = visible; });
  }
  void Disable(ItemId id) override {
    edit(id, [&](MenuItem& m) { m.enabled = false; });
  }
  std::optional<ItemId> WaitClick(std::stop_token stop) override { return clicks_.Wait(stop); }

  // A user's click: taken only when the click task waits and the item is shown and enabled.
  bool Click(ItemId id) {
    {
      std::lock_guard lock(mu_);
      const MenuItem* m = find(id);
      if (!m || !m->visible || !m->enabled) return false;
    }
    return clicks_.Offer(id);
  }
  bool ClickTaskWaiting() const { return clicks_.Waiting(); }

  std::vector<MenuItem> Menu() const {
    std::lock_guard lock(mu_);
    return menu_;
  }
  MenuItem ItemOf(ItemId id) const {
    std::lock_guard lock(mu_);
    const MenuItem* m = find(id);
    return m ? *m : MenuItem{};
  }
  Icon CurrentIcon() const {
    std::lock_guard lock(mu_);
    return icon_;
  }
  std::string Tooltip() const {
    std::lock_guard lock(mu_);
    return tooltip_;
  }

 private:
  const MenuItem* find(ItemId id) const {
    for (const MenuItem& m : menu_) {
      if (m.id == id) return &m;
    }
    return nullptr;
  }
  template <typename F>
  void edit(ItemId id, F f) {
    std::lock_guard lock(mu_);
    for (MenuItem& m : menu_) {
      if (m.id == id) f(m);
    }
  }

  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool quit_ = false;
  Icon icon_ = Icon::None;
  std::string tooltip_;
  std::vector<MenuItem> menu_;
  ClickSlot clicks_;
};

// Answers questions and prompts from a script in order (an empty answer once it runs out; "yes"
// confirms) and records
// every dialog as "kind|title|text[|initial]". A gate can hold a dialog open.
class FakeDialogs final : public ui::Dialogs {
 public:
  explicit FakeDialogs(std::deque<std::string> answers = {}) : answers_(std::move(answers)) {}

  void Info(std::string_view title, std::string_view message) override {
    record("info|" + std::string(title) + "|" + std::string(message), false);
  }
  bool Confirm(std::string_view title, std::string_view message) override {
    return record("confirm|" + std::string(title) + "|" + std::string(message)) == "yes";
  }
  std::string AskText(std::string_view title, std::string_view prompt,
                      std::string_view initial) override {
    return record("text|" + std::string(title) + "|" + std::string(prompt) + "|" +
                  std::string(initial));
  }
  std::string AskPassword(std::string_view title, std::string_view prompt) override {
    return record("password|" + std::string(title) + "|" + std::string(prompt));
  }

  std::vector<std::string> Shown() const {
    std::lock_guard lock(mu_);
    return shown_;
  }
  void Clear() {
    std::lock_guard lock(mu_);
    answers_.clear();
    shown_.clear();
  }
  void SetAnswers(std::deque<std::string> answers) {
    std::lock_guard lock(mu_);
    answers_ = std::move(answers);
  }
  // While held, every dialog stays open (the call blocks) until Release.
  void Hold() {
    std::lock_guard lock(mu_);
    held_ = true;
  }
  void Release() {
    std::lock_guard lock(mu_);
    held_ = false;
    cv_.notify_all();
  }
  // Waits until `n` dialogs have been opened.
  bool WaitShown(std::size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return shown_.size() >= n; });
  }

 private:
  // Messages take no answer from the script.
  std::string record(std::string what, bool answered = true) {
    std::unique_lock lock(mu_);
    shown_.push_back(std::move(what));
    cv_.notify_all();
    cv_.wait(lock, [this] { return !held_; });
    if (!answered || answers_.empty()) return "";
    std::string answer = answers_.front();
    answers_.pop_front();
    return answer;
  }

  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
  std::deque<std::string> answers_;
  std::vector<std::string> shown_;
};

class FakeAlerts final : public notify::BlockAlerts {
 public:
  struct Alert {
    std::string host;
    std::vector<std::string> reasons;
    friend bool operator==(const Alert&, const Alert&) = default;
  };
  void BlockAlert(std::string_view host, const std::vector<std::string>& reasons) override {
    std::lock_guard lock(mu_);
    alerts_.push_back({std::string(host), reasons});
  }
  std::vector<Alert> Alerts() const {
    std::lock_guard lock(mu_);
    return alerts_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Alert> alerts_;
};

// One service; its clients share it. Every request is recorded by name ("status", "login",
// "stop", "start", "settings", "events <after>", "challenge", "recover <code> <password>").
class FakeService {
 public:
  std::mutex mu;
  bool up = true;
  bool protection = true;
  std::string version = "2.2";
  store::Settings settings{};
  std::string adminPassword = "yonetici-sifre";
  std::string superPassword = "super-sifre";
  // Sessions from before this number are gone (expired or a restart).
  int sessionEpoch = 0;
  std::int64_t seq = 0;
  std::vector<control::BlockEvent> events;
  std::vector<std::string> calls;
  std::vector<store::Settings> applied;

  void Block(std::string host, std::vector<std::string> reasons, bool popup = true) {
    std::lock_guard lock(mu);
    events.push_back({.Seq = ++seq,
                      .TS = 0,
                      .Host = std::move(host),
                      .Reasons = std::move(reasons),
                      .Popup = popup});
  }
  // A restart: sessions and events are gone and the numbers start again.
  void Restart() {
    std::lock_guard lock(mu);
    ++sessionEpoch;
    seq = 0;
    events.clear();
  }
  std::vector<std::string> Calls() {
    std::lock_guard lock(mu);
    return calls;
  }
  void ClearCalls() {
    std::lock_guard lock(mu);
    calls.clear();
  }
  ClientFactory Factory() {
    return [this] { return std::make_shared<Client>(*this); };
  }

  class Client final : public ServiceClient {
   public:
    explicit Client(FakeService& s) : s_(s) {}
    Result<control::StatusResponse> Status() override {
      std::lock_guard lock(s_.mu);
      s_.calls.push_back("status");
      if (!s_.up) return std::unexpected(gone());
      return control::StatusResponse{.running = true,
                                     .protection = s_.protection,
                                     .settings = s_.settings,
                                     .version = s_.version};
    }
    Result<bool> Login(std::string_view password) override {
      std::lock_guard lock(s_.mu);
      s_.calls.push_back("login");
      if (!s_.up) return std::unexpected(gone());
      const bool super = password == s_.superPassword;
      if (!super && password != s_.adminPassword) return std::unexpected(errText("şifre hatalı"));
      token_ = true;
      epoch_ = s_.sessionEpoch;
      return super;
    }
    Error StartProtection() override {
      return act("start", [this] { s_.protection = true; });
    }
    Error StopProtection() override {
      return act("stop", [this] { s_.protection = false; });
    }
    Error ApplySettings(const store::Settings& settings) override {
      return act("settings", [&] {
        s_.settings = settings;
        s_.applied.push_back(settings);
      });
    }
    Result<control::EventsResponse> Events(std::int64_t after) override {
      std::lock_guard lock(s_.mu);
      s_.calls.push_back("events " + std::to_string(after));
      if (!s_.up) return std::unexpected(gone());
      control::EventsResponse r{.Seq = s_.seq, .Events = {}};
      for (const auto& e : s_.events) {
        if (e.Seq > after) r.Events.push_back(e);
      }
      return r;
    }
    Result<std::string> RecoveryChallenge() override {
      std::lock_guard lock(s_.mu);
      s_.calls.push_back("challenge");
      if (!s_.up) return std::unexpected(gone());
      return std::string("CHALLENGE-1234");
    }
    Error Recover(std::string_view response, std::string_view newPassword) override {
      std::lock_guard lock(s_.mu);
      s_.calls.push_back("recover " + std::string(response) + " " + std::string(newPassword));
      if (!s_.up) return gone();
      return {};
    }
    bool Authenticated() const override { return token_; }

   private:
    static Error gone() { return errText("bağlantı reddedildi"); }
    template <typename F>
    Error act(std::string name, F change) {
      std::lock_guard lock(s_.mu);
      s_.calls.push_back(std::move(name));
      if (!s_.up) return gone();
      if (!token_ || epoch_ != s_.sessionEpoch) return errText("yetkisiz — önce giriş yapın");
      change();
      return {};
    }
    FakeService& s_;
    bool token_ = false;
    int epoch_ = 0;
  };
};

class FakeRunner final : public platform::ProcessRunner {
 public:
  Result<platform::ProcessResult> Run(const platform::Command& command) override {
    std::lock_guard lock(mu_);
    commands_.push_back(command);
    return platform::ProcessResult{};
  }
  std::vector<platform::Command> Commands() const {
    std::lock_guard lock(mu_);
    return commands_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<platform::Command> commands_;
};

}  // namespace corvane::trayapp::testing
