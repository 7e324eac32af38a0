/*
 * Loads the Secret Service library with dlopen at the first request and resolves every call the
 * keychain makes into one SecretServiceLibrary table. The outcome, a table or the reason there is
 * none, is cached in g_loaded under g_load_mutex, so each later request gets the same answer
 * without touching the loader. The test hook swaps the file and clears the cache, so the request
 * after it loads again.
 */
#include "engine/credentials/secret_service_library.h"

#include <dlfcn.h>

#include <mutex>
#include <optional>

namespace quorvane {

namespace {

// Holds either a full table of calls or, when loading failed, the reason in `why`; never a partial
// table.
struct LoadedLibrary {
  std::optional<SecretServiceLibrary> calls;  // nothing when it could not be loaded
  std::string why;
};

std::mutex g_load_mutex;
std::string g_file = kSecretServiceLibraryFile;
// Stays empty until the first request; load_library_from empties it again so the next request
// reloads.
std::optional<LoadedLibrary> g_loaded;  // set by the first call

// `slot` = the symbol `name` of the library (or of one it depends on).
template <typename Function>
bool resolve(void* handle, const char* name, Function& slot, std::string& missing) {
  void* symbol = ::dlsym(handle, name);
  if (symbol == nullptr) {
    // Only the first unresolved name is kept, so the reason names one symbol even when several are
    // missing.
    if (missing.empty()) missing = name;
    return false;
  }
  slot = reinterpret_cast<Function>(symbol);
  return true;
}

LoadedLibrary load(const std::string& file) {
  LoadedLibrary loaded;
  // Never closed: GLib keeps threads and type registrations for the process.
  void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* message = ::dlerror();
    loaded.why = message ? message : file + ": cannot be loaded";
    return loaded;
  }
  SecretServiceLibrary calls{};
  std::string missing;
  bool found = true;
// resolve runs before `&& found`, so every symbol is still looked up after one fails, and found
// stays false once any lookup has failed.
#define QUORVANE_RESOLVE(slot, symbol) \
  found = resolve(handle, #symbol, calls.slot, missing) && found
  QUORVANE_RESOLVE(object_unref, g_object_unref);
  QUORVANE_RESOLVE(hash_table_new, g_hash_table_new);
  QUORVANE_RESOLVE(hash_table_insert, g_hash_table_insert);
  QUORVANE_RESOLVE(hash_table_unref, g_hash_table_unref);
  QUORVANE_RESOLVE(str_hash, g_str_hash);
  QUORVANE_RESOLVE(str_equal, g_str_equal);
  QUORVANE_RESOLVE(error_free, g_error_free);
  QUORVANE_RESOLVE(list_free_full, g_list_free_full);
  QUORVANE_RESOLVE(variant_new, g_variant_new);
  QUORVANE_RESOLVE(variant_get, g_variant_get);
  QUORVANE_RESOLVE(variant_unref, g_variant_unref);
  QUORVANE_RESOLVE(cancellable_new, g_cancellable_new);
  QUORVANE_RESOLVE(cancellable_cancel, g_cancellable_cancel);
  QUORVANE_RESOLVE(cancellable_is_cancelled, g_cancellable_is_cancelled);
  QUORVANE_RESOLVE(bus_get_sync, g_bus_get_sync);
  QUORVANE_RESOLVE(dbus_connection_set_exit_on_close, g_dbus_connection_set_exit_on_close);
  QUORVANE_RESOLVE(dbus_connection_call_sync, g_dbus_connection_call_sync);
  QUORVANE_RESOLVE(service_get_type, secret_service_get_type);
  QUORVANE_RESOLVE(service_open_sync, secret_service_open_sync);
  QUORVANE_RESOLVE(service_search_sync, secret_service_search_sync);
  QUORVANE_RESOLVE(service_clear_sync, secret_service_clear_sync);
  QUORVANE_RESOLVE(collection_for_alias_sync, secret_collection_for_alias_sync);
  QUORVANE_RESOLVE(collection_get_locked, secret_collection_get_locked);
  QUORVANE_RESOLVE(item_create_sync, secret_item_create_sync);
  QUORVANE_RESOLVE(item_get_secret, secret_item_get_secret);
  QUORVANE_RESOLVE(item_get_locked, secret_item_get_locked);
  QUORVANE_RESOLVE(value_new, secret_value_new);
  QUORVANE_RESOLVE(value_get, secret_value_get);
  QUORVANE_RESOLVE(value_unref, secret_value_unref);
#undef QUORVANE_RESOLVE
  // One missing symbol discards the whole table; the handle stays open.
  if (!found) {
    loaded.why = file + ": " + missing + " not found (too old a libsecret?)";
    return loaded;
  }
  loaded.calls = calls;
  return loaded;
}

}  // namespace

const SecretServiceLibrary* secret_service_library(std::string* why) {
  std::lock_guard guard(g_load_mutex);
  // A failed load is cached too: later requests get nullptr and the same reason without calling
  // dlopen again.
  if (!g_loaded) g_loaded = load(g_file);
  if (why) *why = g_loaded->why;
  return g_loaded->calls ? &*g_loaded->calls : nullptr;
}

namespace secret_service_test_hooks {
void load_library_from(const std::string& file) {
  std::lock_guard guard(g_load_mutex);
  g_file = file.empty() ? std::string(kSecretServiceLibraryFile) : file;
  g_loaded.reset();
}
}  // namespace secret_service_test_hooks

}  // namespace quorvane
