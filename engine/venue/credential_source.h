// Where the venues find the exchange key: the credential store installed at
// start (the key the user saved), else the environment. The exchange's client
// reads it each time it is built (kalshi/).
#pragma once

#include <memory>

#include "engine/credentials/credential_store.h"

namespace quorvane {

// Installs `store` as the source of the exchange's key.
void install_credential_store(std::shared_ptr<CredentialStore> store);
// The same with a store of the system keychain and the per-user directory.
void install_credential_store();

}  // namespace quorvane
