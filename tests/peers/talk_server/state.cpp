/*
 * Helpers on the server's state: looking up users, parsing a user given as text, and making random
 * text, key lists and Korean time. The lookups scan the user list in order and give the first
 * match or null. The rest are free functions that touch no shared state.
 */
#include "tests/peers/talk_server/state.h"

#include <openssl/rand.h>

#include <chrono>
#include <stdexcept>

namespace talkserver {

// The pointer goes into the users vector, so adding or removing users may leave it dangling.
TUser* TState::FindUser(const std::string& aUserId) {
  for (TUser& u : users)
    if (u.userid == aUserId) return &u;
  return nullptr;
}

TUser* TState::FindUserByTalkId(const std::string& aTalkId) {
  for (TUser& u : users)
    if (u.talkid == aTalkId) return &u;
  return nullptr;
}

TUser ParseUser(const std::string& aSpec) {
  TUser u;
  size_t start = 0;
  // The end is clamped to the text's size and the start set one past it, which ends the loop:
  // "a=1;b=2" has size 7, and the start goes 0, 4, 8.
  while (start <= aSpec.size()) {
    const size_t end = std::min(aSpec.find(';', start), aSpec.size());
    const std::string pair = aSpec.substr(start, end - start);
    start = end + 1;
    if (pair.empty()) continue;
    const size_t eq = pair.find('=');
    const std::string key = pair.substr(0, eq);
    // Split at the first "=", so a value may hold more of them; a key without one gets an empty
    // value, on which the numeric keys throw in std::stoi.
    const std::string value = eq == std::string::npos ? "" : pair.substr(eq + 1);
    if (key == "talkid")
      u.talkid = value;
    else if (key == "userid")
      u.userid = value;
    else if (key == "password")
      u.password = value;
    else if (key == "authnum")
      u.authnum = value;
    else if (key == "legacy")
      u.legacy = std::stoi(value);
    else if (key == "manager")
      u.manager = value == "1";
    else if (key == "preregi")
      u.preregi = std::stoi(value);
    else if (key == "redirect")
      u.redirect = value;
    else if (key == "sessid")
      u.sessid = value;
    else if (key == "login")
      u.login = std::stoi(value);
    else if (key == "reply")
      u.reply = value;
    else if (key == "legacysign")
      u.legacysign = std::stoi(value);
    else
      throw std::runtime_error("unknown user key " + key);
  }
  return u;
}

std::string RandomText(size_t aLen) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string bytes(aLen, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(aLen)) != 1)
    throw std::runtime_error("RAND_bytes");
  std::string out;
  // The alphabet has 62 characters before its closing NUL: byte 200 gives index 14, "O".
  for (unsigned char c : bytes) out += kAlphabet[c % 62];
  return out;
}

std::string KeyOrder(const TJson& aJson) {
  std::string out;
  // TJson keeps the order of insertion, so a parsed body yields its keys as the client sent them,
  // and handlers can compare layout and order in one string.
  for (auto it = aJson.begin(); it != aJson.end(); ++it) out += (out.empty() ? "" : ",") + it.key();
  return out;
}

int64_t KstNowSeconds() {
  using namespace std::chrono;
  // Nine hours are 32400 seconds: midnight UTC comes out as 09:00 when the sum is broken down as
  // UTC.
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count() + 32400;
}

}  // namespace talkserver
