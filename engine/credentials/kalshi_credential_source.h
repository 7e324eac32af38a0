// Plugs the credential store into the Kalshi client builder, so
// load_kalshi_client reads the stored key (or the environment fallback).
#pragma once

#include <memory>

#include "engine/credentials/credential_store.h"

namespace quorvane {

// Installs `store` as the source of load_kalshi_client.
void install_credential_store(std::shared_ptr<CredentialStore> store);
// The same with a store of the system keychain and the per-user directory.
void install_credential_store();

}  // namespace quorvane
