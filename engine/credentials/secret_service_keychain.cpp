#include "engine/credentials/secret_service_keychain.h"

#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>

#include "engine/base/text.h"

namespace quorvane {

namespace {

constexpr const char* kSecretsBusName = "org.freedesktop.secrets";

const SecretSchema* credential_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s;
    std::memset(&s, 0, sizeof s);
    s.name = "com.quorvane.Credential";
    // Entries are found by their attributes alone, whoever created them.
    s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"username", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

template <typename T>
struct GObjectUnref {
  void operator()(T* object) const {
    if (object) g_object_unref(object);
  }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref<T>>;

struct HashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableUnref>;

Attributes attributes_for(const std::string& user) {
  Attributes table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
  g_hash_table_insert(table.get(), g_strdup("service"), g_strdup(kKeychainService));
  g_hash_table_insert(table.get(), g_strdup("username"), g_strdup(user.c_str()));
  return table;
}

// Cancels the calls made with cancellable() once the time-out has passed.
class Deadline {
 public:
  explicit Deadline(double seconds)
      : cancellable_(g_cancellable_new()), seconds_(seconds), watchdog_([this] {
          std::unique_lock guard(lock_);
          if (!done_changed_.wait_for(guard, std::chrono::duration<double>(seconds_),
                                      [this] { return done_; })) {
            g_cancellable_cancel(cancellable_.get());
          }
        }) {}
  ~Deadline() {
    {
      std::lock_guard guard(lock_);
      done_ = true;
    }
    done_changed_.notify_all();
    watchdog_.join();
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  GCancellable* cancellable() const { return cancellable_.get(); }
  int milliseconds() const { return static_cast<int>(seconds_ * 1000.0); }

  // A KeychainError for a failed call: the time-out, or the service's message.
  KeychainError failure(const char* what, GError* error) const {
    std::string reason;
    if (g_cancellable_is_cancelled(cancellable_.get())) {
      std::ostringstream limit;
      limit << seconds_;
      reason = "no answer within " + limit.str() + " s";
    } else {
      reason = error && error->message ? error->message : "unknown error";
    }
    if (error) g_error_free(error);
    return KeychainError(std::string(what) + ": " + reason);
  }

 private:
  GObjectPtr<GCancellable> cancellable_;
  double seconds_;
  std::mutex lock_;
  std::condition_variable done_changed_;
  bool done_ = false;
  std::thread watchdog_;
};

// The session bus at DBUS_SESSION_BUS_ADDRESS; never one started for us.
GObjectPtr<GDBusConnection> session_bus(const Deadline& deadline) {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr || trim(address).empty()) {
    throw KeychainError("no session bus (DBUS_SESSION_BUS_ADDRESS is not set)");
  }
  GError* error = nullptr;
  GObjectPtr<GDBusConnection> bus(
      g_bus_get_sync(G_BUS_TYPE_SESSION, deadline.cancellable(), &error));
  if (!bus) throw deadline.failure("cannot reach the session bus", error);
  // The shared connection would end the whole process when the bus goes away.
  g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
  return bus;
}

// Whether a Secret Service owns its bus name now, asked without activating one.
bool service_running(GDBusConnection* bus, const Deadline& deadline) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", kSecretsBusName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
      deadline.milliseconds(), deadline.cancellable(), &error);
  if (!reply) throw deadline.failure("cannot ask the session bus", error);
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned != FALSE;
}

// A fresh connection to the running Secret Service (not the shared one, so a
// service that went away is noticed on the next call).
GObjectPtr<SecretService> open_service(const Deadline& deadline) {
  GObjectPtr<GDBusConnection> bus = session_bus(deadline);
  if (!service_running(bus.get(), deadline)) {
    throw KeychainError("no Secret Service is running on the session bus");
  }
  GError* error = nullptr;
  GObjectPtr<SecretService> service(secret_service_open_sync(
      SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE, deadline.cancellable(), &error));
  if (!service) throw deadline.failure("cannot open the Secret Service", error);
  return service;
}

// The default collection, present and unlocked (reading its state never prompts).
GObjectPtr<SecretCollection> unlocked_default_collection(SecretService* service,
                                                         const Deadline& deadline) {
  GError* error = nullptr;
  GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, deadline.cancellable(), &error));
  if (error) throw deadline.failure("cannot read the default collection", error);
  if (!collection) throw KeychainError("the Secret Service has no default collection");
  if (secret_collection_get_locked(collection.get())) {
    throw KeychainError("the default collection is locked");
  }
  return collection;
}

}  // namespace

SecretServiceKeychain::SecretServiceKeychain(double timeout_seconds)
    : timeout_seconds_(timeout_seconds) {}

bool SecretServiceKeychain::available() {
  std::lock_guard guard(mutex_);
  try {
    Deadline deadline(timeout_seconds_);
    GObjectPtr<SecretService> service = open_service(deadline);
    unlocked_default_collection(service.get(), deadline);
    return true;
  } catch (const KeychainError&) {
    return false;
  }
}

std::optional<std::string> SecretServiceKeychain::read(const std::string& user) {
  std::lock_guard guard(mutex_);
  Deadline deadline(timeout_seconds_);
  GObjectPtr<SecretService> service = open_service(deadline);
  const Attributes attributes = attributes_for(user);
  GError* error = nullptr;
  // Locked items are listed without their secret and never unlocked here.
  GList* items =
      secret_service_search_sync(service.get(), credential_schema(), attributes.get(),
                                 SECRET_SEARCH_LOAD_SECRETS, deadline.cancellable(), &error);
  if (error) throw deadline.failure("cannot search the keychain", error);
  std::optional<std::string> found;
  bool locked = false;
  for (GList* at = items; at != nullptr && !found; at = at->next) {
    SecretItem* item = static_cast<SecretItem*>(at->data);
    SecretValue* value = secret_item_get_secret(item);
    if (value == nullptr) {
      locked = locked || secret_item_get_locked(item);
      continue;
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    found = std::string(bytes, length);
    secret_value_unref(value);
  }
  g_list_free_full(items, g_object_unref);
  if (!found && locked) throw KeychainError("the entry " + user + " is locked");
  return found;
}

void SecretServiceKeychain::write(const std::string& user, const std::string& secret) {
  std::lock_guard guard(mutex_);
  Deadline deadline(timeout_seconds_);
  GObjectPtr<SecretService> service = open_service(deadline);
  GObjectPtr<SecretCollection> collection = unlocked_default_collection(service.get(), deadline);
  const Attributes attributes = attributes_for(user);
  SecretValue* value =
      secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
  const std::string label = std::string(kKeychainService) + " (" + user + ")";
  GError* error = nullptr;
  GObjectPtr<SecretItem> item(secret_item_create_sync(
      collection.get(), credential_schema(), attributes.get(), label.c_str(), value,
      SECRET_ITEM_CREATE_REPLACE, deadline.cancellable(), &error));
  secret_value_unref(value);
  if (!item) throw deadline.failure("cannot store in the keychain", error);
}

void SecretServiceKeychain::erase(const std::string& user) {
  std::lock_guard guard(mutex_);
  Deadline deadline(timeout_seconds_);
  GObjectPtr<SecretService> service = open_service(deadline);
  const Attributes attributes = attributes_for(user);
  GError* error = nullptr;
  // False without an error: nothing matched.
  secret_service_clear_sync(service.get(), credential_schema(), attributes.get(),
                            deadline.cancellable(), &error);
  if (error) throw deadline.failure("cannot delete from the keychain", error);
}

#if !defined(__linux__)
namespace {

// The macOS and Windows stores are not part of this build.
class NoKeychain : public Keychain {
 public:
  bool available() override { return false; }
  std::optional<std::string> read(const std::string&) override { throw unavailable(); }
  void write(const std::string&, const std::string&) override { throw unavailable(); }
  void erase(const std::string&) override { throw unavailable(); }

 private:
  static KeychainError unavailable() {
    return KeychainError("this build has no keychain for this platform");
  }
};

}  // namespace
#endif

std::shared_ptr<Keychain> system_keychain() {
#if defined(__linux__)
  static const std::shared_ptr<Keychain> keychain = std::make_shared<SecretServiceKeychain>();
#else
  static const std::shared_ptr<Keychain> keychain = std::make_shared<NoKeychain>();
#endif
  return keychain;
}

}  // namespace quorvane
