#include "engine/credentials/secret_service_keychain.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>

#include "engine/base/text.h"
#include "engine/credentials/secret_service_library.h"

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

// The D-Bus type of a reply, as G_VARIANT_TYPE writes it unchecked.
const GVariantType* variant_type(const char* type) {
  return reinterpret_cast<const GVariantType*>(type);
}

template <typename T>
struct GObjectUnref {
  const SecretServiceLibrary* lib = nullptr;
  void operator()(T* object) const {
    if (object) lib->object_unref(object);
  }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref<T>>;

template <typename T>
GObjectPtr<T> owned(const SecretServiceLibrary& lib, T* object) {
  return GObjectPtr<T>(object, GObjectUnref<T>{&lib});
}

// The attributes of one entry; the table views the texts it holds.
class Attributes {
 public:
  Attributes(const SecretServiceLibrary& lib, const std::string& user)
      : lib_(lib), user_(user), table_(lib.hash_table_new(lib.str_hash, lib.str_equal)) {
    lib.hash_table_insert(table_, const_cast<char*>("service"),
                          const_cast<char*>(kKeychainService));
    lib.hash_table_insert(table_, const_cast<char*>("username"), user_.data());
  }
  ~Attributes() { lib_.hash_table_unref(table_); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;

  GHashTable* table() const { return table_; }

 private:
  const SecretServiceLibrary& lib_;
  std::string user_;
  GHashTable* table_;
};

// Cancels the calls made with cancellable() once the time-out has passed.
class Deadline {
 public:
  Deadline(const SecretServiceLibrary& lib, double seconds)
      : lib_(lib),
        cancellable_(owned(lib, lib.cancellable_new())),
        seconds_(seconds),
        watchdog_([this] {
          std::unique_lock guard(lock_);
          if (!done_changed_.wait_for(guard, std::chrono::duration<double>(seconds_),
                                      [this] { return done_; })) {
            lib_.cancellable_cancel(cancellable_.get());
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

  const SecretServiceLibrary& lib() const { return lib_; }
  GCancellable* cancellable() const { return cancellable_.get(); }
  int milliseconds() const { return static_cast<int>(seconds_ * 1000.0); }

  // A KeychainError for a failed call: the time-out, or the service's message.
  KeychainError failure(const char* what, GError* error) const {
    std::string reason;
    if (lib_.cancellable_is_cancelled(cancellable_.get())) {
      std::ostringstream limit;
      limit << seconds_;
      reason = "no answer within " + limit.str() + " s";
    } else {
      reason = error && error->message ? error->message : "unknown error";
    }
    if (error) lib_.error_free(error);
    return KeychainError(std::string(what) + ": " + reason);
  }

 private:
  const SecretServiceLibrary& lib_;
  GObjectPtr<GCancellable> cancellable_;
  double seconds_;
  std::mutex lock_;
  std::condition_variable done_changed_;
  bool done_ = false;
  std::thread watchdog_;
};

// The library, once a session bus is there to use it with (it is loaded no
// earlier): DBUS_SESSION_BUS_ADDRESS, never a bus started for us.
const SecretServiceLibrary& library_for_session_bus() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr || trim(address).empty()) {
    throw KeychainError("no session bus (DBUS_SESSION_BUS_ADDRESS is not set)");
  }
  std::string why;
  const SecretServiceLibrary* lib = secret_service_library(&why);
  if (!lib) throw KeychainError("the Secret Service library cannot be loaded: " + why);
  return *lib;
}

GObjectPtr<GDBusConnection> session_bus(const Deadline& deadline) {
  const SecretServiceLibrary& lib = deadline.lib();
  GError* error = nullptr;
  GObjectPtr<GDBusConnection> bus =
      owned(lib, lib.bus_get_sync(G_BUS_TYPE_SESSION, deadline.cancellable(), &error));
  if (!bus) throw deadline.failure("cannot reach the session bus", error);
  // The shared connection would end the whole process when the bus goes away.
  lib.dbus_connection_set_exit_on_close(bus.get(), FALSE);
  return bus;
}

// Whether a Secret Service owns its bus name now, asked without activating one.
bool service_running(GDBusConnection* bus, const Deadline& deadline) {
  const SecretServiceLibrary& lib = deadline.lib();
  GError* error = nullptr;
  GVariant* reply = lib.dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      lib.variant_new("(s)", kSecretsBusName), variant_type("(b)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
      deadline.milliseconds(), deadline.cancellable(), &error);
  if (!reply) throw deadline.failure("cannot ask the session bus", error);
  gboolean owned_name = FALSE;
  lib.variant_get(reply, "(b)", &owned_name);
  lib.variant_unref(reply);
  return owned_name != FALSE;
}

// A fresh connection to the running Secret Service (not the shared one, so a
// service that went away is noticed on the next call).
GObjectPtr<SecretService> open_service(const Deadline& deadline) {
  const SecretServiceLibrary& lib = deadline.lib();
  GObjectPtr<GDBusConnection> bus = session_bus(deadline);
  if (!service_running(bus.get(), deadline)) {
    throw KeychainError("no Secret Service is running on the session bus");
  }
  GError* error = nullptr;
  GObjectPtr<SecretService> service =
      owned(lib, lib.service_open_sync(lib.service_get_type(), nullptr, SECRET_SERVICE_NONE,
                                       deadline.cancellable(), &error));
  if (!service) throw deadline.failure("cannot open the Secret Service", error);
  return service;
}

// The default collection, present and unlocked (reading its state never prompts).
GObjectPtr<SecretCollection> unlocked_default_collection(SecretService* service,
                                                         const Deadline& deadline) {
  const SecretServiceLibrary& lib = deadline.lib();
  GError* error = nullptr;
  GObjectPtr<SecretCollection> collection = owned(
      lib, lib.collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE,
                                         deadline.cancellable(), &error));
  if (error) throw deadline.failure("cannot read the default collection", error);
  if (!collection) throw KeychainError("the Secret Service has no default collection");
  if (lib.collection_get_locked(collection.get())) {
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
    Deadline deadline(library_for_session_bus(), timeout_seconds_);
    GObjectPtr<SecretService> service = open_service(deadline);
    unlocked_default_collection(service.get(), deadline);
    return true;
  } catch (const KeychainError&) {
    return false;
  }
}

std::optional<std::string> SecretServiceKeychain::read(const std::string& user) {
  std::lock_guard guard(mutex_);
  const SecretServiceLibrary& lib = library_for_session_bus();
  Deadline deadline(lib, timeout_seconds_);
  GObjectPtr<SecretService> service = open_service(deadline);
  const Attributes attributes(lib, user);
  GError* error = nullptr;
  // Locked items are listed without their secret and never unlocked here.
  GList* items =
      lib.service_search_sync(service.get(), credential_schema(), attributes.table(),
                              SECRET_SEARCH_LOAD_SECRETS, deadline.cancellable(), &error);
  if (error) throw deadline.failure("cannot search the keychain", error);
  std::optional<std::string> found;
  bool locked = false;
  for (GList* at = items; at != nullptr && !found; at = at->next) {
    SecretItem* item = static_cast<SecretItem*>(at->data);
    SecretValue* value = lib.item_get_secret(item);
    if (value == nullptr) {
      locked = locked || lib.item_get_locked(item);
      continue;
    }
    gsize length = 0;
    const gchar* bytes = lib.value_get(value, &length);
    found = std::string(bytes, length);
    lib.value_unref(value);
  }
  lib.list_free_full(items, lib.object_unref);
  if (!found && locked) throw KeychainError("the entry " + user + " is locked");
  return found;
}

void SecretServiceKeychain::write(const std::string& user, const std::string& secret) {
  std::lock_guard guard(mutex_);
  const SecretServiceLibrary& lib = library_for_session_bus();
  Deadline deadline(lib, timeout_seconds_);
  GObjectPtr<SecretService> service = open_service(deadline);
  GObjectPtr<SecretCollection> collection = unlocked_default_collection(service.get(), deadline);
  const Attributes attributes(lib, user);
  SecretValue* value =
      lib.value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
  const std::string label = std::string(kKeychainService) + " (" + user + ")";
  GError* error = nullptr;
  GObjectPtr<SecretItem> item =
      owned(lib, lib.item_create_sync(collection.get(), credential_schema(), attributes.table(),
                                      label.c_str(), value, SECRET_ITEM_CREATE_REPLACE,
                                      deadline.cancellable(), &error));
  lib.value_unref(value);
  if (!item) throw deadline.failure("cannot store in the keychain", error);
}

void SecretServiceKeychain::erase(const std::string& user) {
  std::lock_guard guard(mutex_);
  const SecretServiceLibrary& lib = library_for_session_bus();
  Deadline deadline(lib, timeout_seconds_);
  GObjectPtr<SecretService> service = open_service(deadline);
  const Attributes attributes(lib, user);
  GError* error = nullptr;
  // False without an error: nothing matched.
  lib.service_clear_sync(service.get(), credential_schema(), attributes.table(),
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
