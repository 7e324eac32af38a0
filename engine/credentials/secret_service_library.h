// The Secret Service's client library (libsecret, with the GLib, GObject and
// GIO calls the keychain makes through it), loaded with dlopen at its first
// use rather than with the engine: only the keychain needs it, and only on a
// desktop with a session bus. When it cannot be loaded the keychain is simply
// not available, and the credential store keeps to its file.
#pragma once

#include <libsecret/secret.h>

#include <string>

namespace quorvane {

// The library's file, as the loader looks it up (its soname).
inline constexpr const char* kSecretServiceLibraryFile = "libsecret-1.so.0";

// The calls the keychain makes, each named as its function without the
// library's prefix.
struct SecretServiceLibrary {
  // GLib, GObject, GIO
  decltype(&g_object_unref) object_unref;
  decltype(&g_hash_table_new) hash_table_new;
  decltype(&g_hash_table_insert) hash_table_insert;
  decltype(&g_hash_table_unref) hash_table_unref;
  decltype(&g_str_hash) str_hash;
  decltype(&g_str_equal) str_equal;
  decltype(&g_error_free) error_free;
  decltype(&g_list_free_full) list_free_full;
  decltype(&g_variant_new) variant_new;
  decltype(&g_variant_get) variant_get;
  decltype(&g_variant_unref) variant_unref;
  decltype(&g_cancellable_new) cancellable_new;
  decltype(&g_cancellable_cancel) cancellable_cancel;
  decltype(&g_cancellable_is_cancelled) cancellable_is_cancelled;
  decltype(&g_bus_get_sync) bus_get_sync;
  decltype(&g_dbus_connection_set_exit_on_close) dbus_connection_set_exit_on_close;
  decltype(&g_dbus_connection_call_sync) dbus_connection_call_sync;
  // libsecret
  decltype(&secret_service_get_type) service_get_type;
  decltype(&secret_service_open_sync) service_open_sync;
  decltype(&secret_service_search_sync) service_search_sync;
  decltype(&secret_service_clear_sync) service_clear_sync;
  decltype(&secret_collection_for_alias_sync) collection_for_alias_sync;
  decltype(&secret_collection_get_locked) collection_get_locked;
  decltype(&secret_item_create_sync) item_create_sync;
  decltype(&secret_item_get_secret) item_get_secret;
  decltype(&secret_item_get_locked) item_get_locked;
  decltype(&secret_value_new) value_new;
  decltype(&secret_value_get) value_get;
  decltype(&secret_value_unref) value_unref;
};

// The library, loaded on the first call (from any thread) and kept for the
// process's life. Nothing when it cannot be loaded; `why` then holds the
// reason ("{file}: {the loader's message}"). Asked again, the answer stays.
const SecretServiceLibrary* secret_service_library(std::string* why = nullptr);

namespace secret_service_test_hooks {
// The next call loads `file` instead ("" = kSecretServiceLibraryFile).
void load_library_from(const std::string& file);
}  // namespace secret_service_test_hooks

}  // namespace quorvane
