// Fetching the manifest and the package (libcurl): https only, or plain http to this
// computer (tests), redirects followed to https addresses only; 20 s to connect, and a
// transfer during which nothing arrives for 60 s fails; any final status but 200 fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace marrowind::update {

struct TransferLimits {
  long connect_seconds = 20;
  long stall_seconds = 60;
};

// Called for every chunk received: its length, and the size the server announced (none
// when it announced none).
using ChunkReceived = std::function<void(std::size_t length, std::optional<std::uint64_t> total)>;

// Throws UpdateError unless `url` is https, or http to a loopback address.
void check_update_address(const std::string& url);

// The body of `url`, at most `max_bytes` of it. Throws UpdateError.
std::string fetch_text(const std::string& url, std::size_t max_bytes,
                       const TransferLimits& limits = {});

// Streams the body of `url` into the open file `fd` (from its current offset). Throws
// UpdateError; what was written by then stays in the file.
void fetch_to_file(const std::string& url, int fd, const ChunkReceived& on_chunk,
                   const TransferLimits& limits = {});

}  // namespace marrowind::update
