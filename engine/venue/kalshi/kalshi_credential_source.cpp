// The credential store as the source of load_kalshi_client.
#include "engine/venue/credential_source.h"
#include "engine/venue/kalshi/kalshi_client.h"

namespace quorvane {

namespace {

// Adapts a CredentialStore to the KalshiCredentialSource that load_kalshi_client reads.
class StoreSource : public KalshiCredentialSource {
 public:
  explicit StoreSource(std::shared_ptr<CredentialStore> store) : store_(std::move(store)) {}

  std::optional<KalshiCredentials> load() override {
    CredentialPair pair = store_->load();
    // A pair with neither part counts as nothing stored, so the loaded client has no credentials;
    // a pair with either part is passed on whole.
    if (!pair.api_key_id && !pair.private_key_pem) return std::nullopt;
    return KalshiCredentials{std::move(pair.api_key_id), std::move(pair.private_key_pem)};
  }

 private:
  std::shared_ptr<CredentialStore> store_;
};

}  // namespace

void install_credential_store(std::shared_ptr<CredentialStore> store) {
  set_kalshi_credential_source(std::make_shared<StoreSource>(std::move(store)));
}

// Installs a default-constructed CredentialStore the same way.
void install_credential_store() { install_credential_store(std::make_shared<CredentialStore>()); }

}  // namespace quorvane
