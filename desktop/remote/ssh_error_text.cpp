/*
 * Maps ssh's error output to a sentence for the user: the text is trimmed, lowered and searched
 * for the phrases of a fixed table, whose first matching row wins; when none matches, the trimmed
 * text itself is shown, or a dropped-connection sentence when it is empty.
 */
#include "desktop/remote/ssh_error_text.h"

#include <algorithm>
#include <initializer_list>

#include "desktop/remote/remote_text.h"

namespace marrowind {

namespace {

// One table row: when any of its phrases appears in the lowered output, `text` is the reply.
struct Sentence {
  std::initializer_list<std::string_view> phrases;  // any of them, in lower case
  std::string_view text;
};

constexpr std::string_view kKeyRefused =
    "The server refused this app's key. When you made the server, the key shown in step 1 has "
    "to be added to it (on DigitalOcean: Authentication → SSH Key → New "
    "SSH Key → paste). You can also add it later: log in to the server's web console "
    "and paste it on a new line in /root/.ssh/authorized_keys.";

}  // namespace

std::string friendly_ssh_error(std::string_view error_output) {
  const std::string trimmed = trim_white_space(error_output);
  std::string lower = trimmed;
  // Goes through unsigned char because std::tolower on a negative char is undefined; only the
  // search copy is lowered, and the shown text keeps its case.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Row order decides ties: output holding both "permission denied" and "timed out" gets the key
  // sentence, since that row is checked first.
  static const Sentence sentences[] = {
      {{"permission denied"}, kKeyRefused},
      {{"timed out", "no route", "unreachable"},
       "Couldn't reach the server. Check the address, and that it's switched on."},
      {{"connection refused"},
       "The server is on but isn't accepting SSH yet. A brand-new server can take a minute "
       "— try again shortly."},
      {{"could not resolve", "name or service not known"},
       "That address doesn't exist. Copy the IP address from your server's page."},
      {{"host key verification failed", "remote host identification has changed"},
       "The server at that address isn't the one this app set up before (it was rebuilt or the "
       "address was reused). Use Forget this server, then install again."},
  };
  for (const auto& sentence : sentences)
    for (const auto phrase : sentence.phrases)
      if (lower.find(phrase) != std::string::npos) return std::string(sentence.text);
  // Reached only when no phrase matched; empty after trimming means ssh printed nothing useful.
  if (trimmed.empty()) return "The server connection dropped.";
  return "The server said: " + trimmed;
}

}  // namespace marrowind
