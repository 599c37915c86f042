#include "trayapp/service_client.h"

#include <utility>

namespace corvane::trayapp {
namespace {

class ControlServiceClient final : public ServiceClient {
 public:
  explicit ControlServiceClient(std::unique_ptr<control::Client> client)
      : client_(std::move(client)) {}

  Result<control::StatusResponse> Status() override { return client_->Status(); }
  Result<bool> Login(std::string_view password) override { return client_->Login(password); }
  Error StartProtection() override { return client_->StartProtection(); }
  Error StopProtection() override { return client_->StopProtection(); }
  Error ApplySettings(const store::Settings& settings) override {
    return client_->ApplySettings(settings);
  }
  Result<control::EventsResponse> Events(std::int64_t after) override {
    return client_->Events(after);
  }
  Result<std::string> RecoveryChallenge() override { return client_->RecoveryChallenge(); }
  Error Recover(std::string_view response, std::string_view newPassword) override {
    return client_->Recover(response, newPassword);
  }
  bool Authenticated() const override { return client_->Authenticated(); }

 private:
  std::unique_ptr<control::Client> client_;
};

}  // namespace

std::shared_ptr<ServiceClient> AdaptControlClient(std::unique_ptr<control::Client> client) {
  return std::make_shared<ControlServiceClient>(std::move(client));
}

ClientFactory ControlClientFactory(control::ClientOptions options) {
  return [options] { return AdaptControlClient(std::make_unique<control::Client>(options)); };
}

}  // namespace corvane::trayapp
