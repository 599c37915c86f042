// The tray application's logic: the menu and its states, the dialog flows behind the items, and
// the four background tasks (the user's auto-config URL, the status line and icon, the block
// alerts, and the clicks). It owns nothing but a client of the service; everything it shows comes
// from there. The screen is reached only through the TrayFacility, the dialogs and the alerts
// handed in, so the same code runs on the Win32 icon and in tests.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "notify/block_alert.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "trayapp/console_address.h"
#include "trayapp/service_client.h"
#include "trayapp/tray_facility.h"
#include "trayapp/waiting.h"
#include "ui/dialogs.h"

namespace corvane::trayapp {

// The menu's items, top to bottom; the values are the facility's item ids.
enum class Item : ItemId {
  Status = 1,
  Login,
  Stop,
  Start,
  Settings,
  Panel,
  Recover,
};

struct TrayTiming {
  std::chrono::milliseconds status{5000};
  std::chrono::milliseconds alerts{1000};
  std::chrono::milliseconds userPAC{15000};
  Pause pause = WaitForStop;
};

struct TrayDeps {
  TrayFacility& facility;
  ui::Dialogs& dialogs;
  notify::BlockAlerts& alerts;
  ClientFactory newClient;
  // Where the user's auto-config URL lives (HKCU) and how WinINet hears of a change.
  platform::Registry& registry;
  std::function<void()> refreshWinINet;
  // Starts the browser on the console's page.
  platform::ProcessRunner& processes;
  // None: the console item stays hidden.
  std::optional<ConsoleAddress> console;
  TrayTiming timing{};
};

class Tray {
 public:
  explicit Tray(TrayDeps deps);
  // Stops the background tasks and waits for them.
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // BuildMenu, then StartTasks.
  void OnReady();
  // Icon, tooltip and menu in their logged-out form.
  void BuildMenu();
  // The background tasks, in this order: the user's auto-config URL, the status, the alerts and
  // the clicks.
  void StartTasks();
  // Asks the tasks to stop and waits for them (a dialog that is open is waited for).
  void Stop();

  // The single steps the tasks repeat, callable on their own.
  void RefreshStatus();
  void SetAuthed(bool authed);
  // The action of one click, run to its end.
  void RunAction(Item item);
  // One poll of block events.
  void PollAlerts();
  // One pass of the user's auto-config URL.
  void FollowProtection();

  bool authed() const;
  std::shared_ptr<ServiceClient> client() const;

 private:
  void setClient(std::shared_ptr<ServiceClient> client);
  void requireAuth(const std::function<void()>& action);
  void report(std::string_view operation, const Error& err);
  void doLogin();
  void doSettings();
  void doRecover();
  void openURL(const std::string& address);
  void loop(std::stop_token stop, std::chrono::milliseconds period,
            const std::function<void()>& pass);

  TrayDeps deps_;
  // The click task replaces the client on logout while the other tasks read it: they keep the one
  // they took for the rest of their pass.
  mutable std::mutex clientMu_;
  std::shared_ptr<ServiceClient> client_;
  std::atomic<bool> authed_{false};
  // Alert task only: the last event number seen, negative before the first successful poll.
  std::int64_t lastSeq_ = -1;
  std::vector<std::jthread> tasks_;
};

// Entry point: makes the client, runs the facility's loop with OnReady as its start callback,
// and returns when the loop ends (after stopping the tasks): 0, or 1 when the loop could not start
// (logged).
int Run(TrayDeps deps);

}  // namespace corvane::trayapp
