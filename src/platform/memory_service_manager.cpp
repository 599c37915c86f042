#include "platform/memory_service_manager.h"

#include <map>
#include <mutex>

#include "common/ascii.h"

namespace corvane::platform {

struct MemoryServiceManager::State {
  struct Record {
    ServiceDefinition definition;
    RecoveryPolicy recovery;
    ServiceStatus status;
    std::vector<std::string> startArgs;
    int pendingLeft = 0;
    bool markedForDeletion = false;
    int handles = 0;
  };

  mutable std::mutex mu;
  Script script;
  // Service names compare without regard to case, as the manager's do.
  std::map<std::string, Record> services;
  std::vector<std::string> calls;
  int openHandles = 0;
  std::uint32_t nextPid = 1000;

  static std::string key(std::string_view name) { return AsciiLower(name); }

  Record* find(std::string_view name) {
    auto it = services.find(key(name));
    return it == services.end() ? nullptr : &it->second;
  }

  // A service marked for deletion goes once it has stopped and nobody holds it.
  void collect(std::string_view name) {
    Record* r = find(name);
    if (r && r->markedForDeletion && r->handles == 0 && r->status.State == ServiceState::Stopped) {
      services.erase(key(name));
    }
  }

  void stopped(Record& r) {
    r.status.State = ServiceState::Stopped;
    r.status.ControlsAccepted = 0;
    r.status.ProcessId = 0;
  }
};

namespace {

using State = MemoryServiceManager::State;

class MemoryService final : public Service {
 public:
  MemoryService(std::shared_ptr<State> state, std::string name, ServiceAccess access)
      : state_(std::move(state)), name_(std::move(name)), access_(access) {}

  ~MemoryService() override {
    std::lock_guard lock(state_->mu);
    --state_->openHandles;
    if (State::Record* r = state_->find(name_)) --r->handles;
    state_->collect(name_);
  }

  Error Start(const std::vector<std::string>& args) override {
    std::lock_guard lock(state_->mu);
    state_->calls.push_back("start " + name_);
    if (Error e = full()) return e;
    State::Record* r = state_->find(name_);
    if (!r) return ErrServiceNotExist();
    if (r->markedForDeletion) return errText("servis silinmek üzere işaretli");
    if (r->definition.StartType == ServiceStartType::Disabled) return errText("servis devre dışı");
    if (r->status.State != ServiceState::Stopped) return errText("servis zaten çalışıyor");
    r->startArgs = args;
    r->status = {.State = ServiceState::StartPending, .ProcessId = state_->nextPid++};
    r->pendingLeft = state_->script.startPendingQueries;
    if (r->pendingLeft == 0) running(*r);
    return {};
  }

  Result<ServiceStatus> Query() override {
    std::lock_guard lock(state_->mu);
    state_->calls.push_back("query " + name_);
    State::Record* r = state_->find(name_);
    if (!r) return fail(ErrServiceNotExist());
    const bool pending = r->status.State == ServiceState::StartPending ||
                         r->status.State == ServiceState::StopPending;
    if (pending && r->pendingLeft != 0) {
      if (r->pendingLeft > 0) --r->pendingLeft;  // -1 holds the state
    } else if (r->status.State == ServiceState::StartPending) {
      running(*r);
    } else if (r->status.State == ServiceState::StopPending) {
      state_->stopped(*r);
    }
    return r->status;
  }

  Error Control(std::uint32_t control) override {
    std::lock_guard lock(state_->mu);
    state_->calls.push_back("control " + name_ + " " + std::to_string(control));
    if (Error e = full()) return e;
    State::Record* r = state_->find(name_);
    if (!r) return ErrServiceNotExist();
    if (r->status.State == ServiceState::Stopped) return errText("servis çalışmıyor");
    if (r->status.State != ServiceState::Running) {
      return errText("servis bu denetimi şu an kabul edemez");
    }
    const std::uint32_t needs = control == kControlStop          ? kAcceptStop
                                : control == kControlShutdown    ? kAcceptShutdown
                                : control == kControlInterrogate ? 0
                                                                 : kAcceptPauseContinue;
    if ((r->status.ControlsAccepted & needs) != needs) return errText("geçersiz servis denetimi");
    if (control == kControlStop) {
      r->status.State = ServiceState::StopPending;
      r->status.ControlsAccepted = 0;
      r->pendingLeft = state_->script.stopPendingQueries;
      if (r->pendingLeft == 0) state_->stopped(*r);
    }
    return {};
  }

  Error Delete() override {
    std::lock_guard lock(state_->mu);
    state_->calls.push_back("delete " + name_);
    if (Error e = full()) return e;
    if (state_->script.failDelete) return errText("erişim engellendi");
    State::Record* r = state_->find(name_);
    if (!r) return ErrServiceNotExist();
    if (r->markedForDeletion) return errText("servis silinmek üzere işaretli");
    r->markedForDeletion = true;
    return {};
  }

  Result<ServiceDefinition> Definition() override {
    std::lock_guard lock(state_->mu);
    state_->calls.push_back("definition " + name_);
    State::Record* r = state_->find(name_);
    if (!r) return fail(ErrServiceNotExist());
    return r->definition;
  }

  Error SetRecovery(const RecoveryPolicy& policy) override {
    std::lock_guard lock(state_->mu);
    state_->calls.push_back("recovery " + name_);
    if (Error e = full()) return e;
    if (state_->script.failRecovery) return errText("kurtarma eylemleri yazılamadı");
    State::Record* r = state_->find(name_);
    if (!r) return ErrServiceNotExist();
    r->recovery = policy;
    return {};
  }

  Result<RecoveryPolicy> Recovery() override {
    std::lock_guard lock(state_->mu);
    State::Record* r = state_->find(name_);
    if (!r) return fail(ErrServiceNotExist());
    return r->recovery;
  }

 private:
  Error full() const {
    return access_ == ServiceAccess::Full ? Error() : errText("erişim engellendi");
  }
  void running(State::Record& r) {
    r.status.State = ServiceState::Running;
    r.status.ControlsAccepted = kAcceptStop | kAcceptShutdown;
  }

  std::shared_ptr<State> state_;
  std::string name_;
  ServiceAccess access_;
};

class MemoryConnection final : public ServiceManager {
 public:
  MemoryConnection(std::shared_ptr<State> state, ServiceAccess access)
      : state_(std::move(state)), access_(access) {}
  ~MemoryConnection() override {
    std::lock_guard lock(state_->mu);
    --state_->openHandles;
  }

  Result<ServicePtr> Open(std::string_view name, ServiceAccess access) override {
    std::lock_guard lock(state_->mu);
    state_->calls.push_back("open " + std::string(name));
    State::Record* r = state_->find(name);
    if (!r) return fail(ErrServiceNotExist());
    return handle(*r, name, access);
  }

  Result<ServicePtr> Create(const ServiceDefinition& d) override {
    std::lock_guard lock(state_->mu);
    state_->calls.push_back("create " + d.Name);
    if (access_ != ServiceAccess::Full) return fail(errText("erişim engellendi"));
    if (state_->find(d.Name)) return fail(ErrServiceExists());
    // The real manager creates first and the description comes after; our adapter then deletes
    // the new service, so nothing remains.
    if (state_->script.failDescription) return fail(errText("açıklama yazılamadı"));
    State::Record& r = state_->services[State::key(d.Name)];
    r.definition = d;
    if (r.definition.Account.empty()) r.definition.Account = "LocalSystem";
    return handle(r, d.Name, ServiceAccess::Full);
  }

 private:
  Result<ServicePtr> handle(State::Record& r, std::string_view name, ServiceAccess access) {
    ++r.handles;
    ++state_->openHandles;
    return std::make_unique<MemoryService>(state_, std::string(name), access);
  }

  std::shared_ptr<State> state_;
  ServiceAccess access_;
};

}  // namespace

MemoryServiceManager::MemoryServiceManager() : state_(std::make_shared<State>()) {}
MemoryServiceManager::~MemoryServiceManager() = default;

MemoryServiceManager::Script& MemoryServiceManager::script() {
  return state_->script;
}

Result<ServiceManagerPtr> MemoryServiceManager::Connect(ServiceAccess access) {
  std::lock_guard lock(state_->mu);
  state_->calls.push_back("connect");
  if (state_->script.failConnect) return fail(errText("servis yöneticisine bağlanılamadı"));
  ++state_->openHandles;
  return std::make_unique<MemoryConnection>(state_, access);
}

std::optional<ServiceDefinition> MemoryServiceManager::Find(std::string_view name) const {
  std::lock_guard lock(state_->mu);
  const State::Record* r = state_->find(name);
  if (!r) return std::nullopt;
  return r->definition;
}

std::optional<ServiceStatus> MemoryServiceManager::StatusOf(std::string_view name) const {
  std::lock_guard lock(state_->mu);
  const State::Record* r = state_->find(name);
  if (!r) return std::nullopt;
  return r->status;
}

std::optional<RecoveryPolicy> MemoryServiceManager::RecoveryOf(std::string_view name) const {
  std::lock_guard lock(state_->mu);
  const State::Record* r = state_->find(name);
  if (!r) return std::nullopt;
  return r->recovery;
}

std::vector<std::string> MemoryServiceManager::StartArgsOf(std::string_view name) const {
  std::lock_guard lock(state_->mu);
  const State::Record* r = state_->find(name);
  return r ? r->startArgs : std::vector<std::string>{};
}

bool MemoryServiceManager::MarkedForDeletion(std::string_view name) const {
  std::lock_guard lock(state_->mu);
  const State::Record* r = state_->find(name);
  return r && r->markedForDeletion;
}

void MemoryServiceManager::SetState(std::string_view name, ServiceState s, std::uint32_t accepted) {
  std::lock_guard lock(state_->mu);
  State::Record* r = state_->find(name);
  if (!r) return;
  if (s == ServiceState::Stopped) {
    state_->stopped(*r);
    state_->collect(name);
    return;
  }
  r->status.State = s;
  r->status.ControlsAccepted = accepted;
  r->pendingLeft = -1;  // held until the test or a control moves it
}

int MemoryServiceManager::OpenHandles() const {
  std::lock_guard lock(state_->mu);
  return state_->openHandles;
}

std::vector<std::string> MemoryServiceManager::Calls() const {
  std::lock_guard lock(state_->mu);
  return state_->calls;
}

}  // namespace corvane::platform
