/*
 * Reads, writes and formats the saved server record. load_server_info reads server.json and hands
 * the text to parse_server_info, which accepts only an object carrying all six members with the
 * right JSON types. save_server_info renders the file form, writes it to a 0600 temporary file,
 * syncs it and renames it over server.json. Both text forms come from server_info_reply, so the
 * members keep one order.
 */
#include "desktop/remote/server_record.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "desktop/base/os_error.h"
#include "desktop/remote/remote_error.h"
#include "desktop/remote/server_files.h"
#include "engine/base/os/write_all.h"

namespace marrowind {

using quorvane::os::UniqueFd;
using quorvane::os::write_all;

std::optional<ServerInfo> parse_server_info(std::string_view text) {
  // With false as the third argument a parse error yields a discarded value instead of an
  // exception, and a discarded value is not an object, so bad text gives nothing.
  const auto record = nlohmann::json::parse(text, nullptr, false);
  if (!record.is_object()) return std::nullopt;
  const auto text_member = [&](const char* key) -> const std::string* {
    const auto it = record.find(key);
    // The pointer refers into `record`, which lives until the function returns; the strings are
    // copied into ServerInfo before that.
    return it != record.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
  };
  const auto* host = text_member("host");
  const auto* url = text_member("url");
  const auto* token = text_member("token");
  const auto* version = text_member("version");
  const auto installed_at = record.find("installed_at");
  const auto https_ok = record.find("https_ok");
  if (!host || !url || !token || !version) return std::nullopt;
  // is_number_unsigned rejects negatives and fractions: 42 passes, while -1 and 1.5 make the whole
  // record absent.
  if (installed_at == record.end() || !installed_at->is_number_unsigned()) return std::nullopt;
  if (https_ok == record.end() || !https_ok->is_boolean()) return std::nullopt;
  return ServerInfo{
      *host, *url, *token, *version, installed_at->get<std::uint64_t>(), https_ok->get<bool>()};
}

std::optional<ServerInfo> load_server_info(const std::filesystem::path& data_dir) {
  std::string text;
  // Any read error, a missing file included, means no server is saved.
  if (read_whole_file(server_info_path(data_dir), text) != 0) return std::nullopt;
  return parse_server_info(text);
}

void save_server_info(const std::filesystem::path& data_dir, const ServerInfo& info) {
  const std::string text = server_info_file_text(info);
  const std::filesystem::path temp = server_temp_path(data_dir);
  // Deletes the partial temporary file before throwing; server.json itself is untouched on every
  // failing path.
  const auto fail = [&](int error) {
    ::unlink(temp.c_str());
    throw RemoteError(os_error_text(error));
  };
  {
    // The descriptor closes at the end of this block, before the rename.
    const UniqueFd file = open_private_file(temp, PrivateWrite::replace);
    if (!file) throw RemoteError("couldn't write " + temp.string() + ": " + os_error_text(errno));
    if (const int error = write_all(file.get(), text); error != 0) fail(error);
    // On disk before it replaces the old record, so a crash can't leave an empty one.
    if (::fsync(file.get()) != 0) fail(errno);
  }
  // rename swaps the new file in as one step, so a reader sees the old record or the new one.
  if (std::rename(temp.c_str(), server_info_path(data_dir).c_str()) != 0) fail(errno);
}

nlohmann::ordered_json server_info_reply(const ServerInfo& info) {
  nlohmann::ordered_json reply;
  reply["host"] = info.host;
  reply["url"] = info.url;
  reply["token"] = info.token;
  reply["version"] = info.version;
  reply["installed_at"] = info.installed_at;
  reply["https_ok"] = info.https_ok;
  return reply;
}

std::string server_info_file_text(const ServerInfo& info) {
  // Indent 2 gives one member per line; replace turns invalid UTF-8 in a member into U+FFFD
  // instead of throwing.
  return server_info_reply(info).dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string server_info_to_json(const ServerInfo& info) {
  // An indent of -1 gives a single line with no spaces between tokens.
  return server_info_reply(info).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace marrowind
