// The talk server's request envelope as the background agents need it: the
// request headers, the encryption of a request body and the decryption of a
// reply. The account settings store implements it; agents below the account
// layer hold it by this interface.
#pragma once

#include <optional>
#include <string>

#include "comm/transport/json.h"

namespace talk {

class TIdHttpClient;

class IRequestEnvelope {
 public:
  virtual ~IRequestEnvelope() = default;
  // The headers of one request, with a fresh authenticator.
  virtual void AddRestClientHeader(TIdHttpClient& aHttpClient) const = 0;
  // The encrypted body of a request.
  virtual void getJsonMsgEncrypt(const TJson& aJson, std::string& aEncBytes) const = 0;
  // The reply object, or nothing when it does not decrypt or is no object.
  [[nodiscard]] virtual std::optional<TJson> getJsonMsgDecrypt(const std::string& aBytes) const = 0;
  // The talk server's host name or address.
  virtual std::string getTalkHost() const = 0;
};

}  // namespace talk
