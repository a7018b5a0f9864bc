#pragma once
// Cipher protects Matter messages under one key: AES-128-CCM (13-byte nonce,
// 16-byte tag) with the message header as additional data, and, for group
// messages that ask for it, privacy obfuscation of the counter and node IDs
// with AES-CTR under the key's privacy key. The transport makes two per
// secure session (its sending key and the peer's) and one per group key.
//
// Thread-safety: the keys never change after NewCipher, but the AES contexts
// are used by every call: one task at a time per Cipher.
// Lifetime: Open works in place on the caller's buffer; the returned
// extensions and payload are views into it.
// Errors: header codec errors and ccm::ErrAuthFailed pass through;
// ErrPrivacyOnGroupsOnly and ErrKeySize (errors.h) are fixed values;
// "message: a group message needs a group session and a source node ID" is
// built per failure. A failed Seal leaves dst as it was; a failed Open leaves
// the buffer partly transformed, and the caller drops the message.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/cipher.h"
#include "platform/error.h"
#include "tandrel/message/header.h"

namespace tandrel::message {

struct Opened {
  Header header;
  ProtocolHeader protocol;
  ByteView payload;
};

class Cipher {
 public:
  // Appends the protected message (message header, encrypted protocol header
  // and payload, tag) to dst. Requires: payload does not refer into dst.
  [[nodiscard]] platform::Result<void> Seal(std::vector<std::uint8_t>& dst, const Header& header,
                                            std::uint64_t sender_node, const ProtocolHeader& protocol,
                                            ByteView payload);

  // A unicast message; the sender's node ID comes from the session.
  [[nodiscard]] platform::Result<Opened> Open(std::span<std::uint8_t> msg, std::uint64_t sender_node);

  // A group message; the sender's node ID is the header's source.
  [[nodiscard]] platform::Result<Opened> OpenGroup(std::span<std::uint8_t> msg);

 private:
  friend platform::Result<Cipher> NewCipher(std::span<const std::uint8_t> key);
  Cipher(std::unique_ptr<platform::Aead> aead, std::unique_ptr<platform::BlockCipher> privacy)
      : aead_(std::move(aead)), privacy_(std::move(privacy)) {}

  [[nodiscard]] platform::Result<Opened> open(std::span<std::uint8_t> msg, const std::uint64_t* sender_node);
  [[nodiscard]] platform::Result<void> obfuscate(std::span<std::uint8_t> msg);

  std::unique_ptr<platform::Aead> aead_;
  std::unique_ptr<platform::BlockCipher> privacy_;
};

// Requires a 16-byte key: a key AES refuses gives AES's error, any other
// length other than 16 gives ErrKeySize.
[[nodiscard]] platform::Result<Cipher> NewCipher(std::span<const std::uint8_t> key);

}  // namespace tandrel::message
