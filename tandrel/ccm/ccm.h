#pragma once
// AES-CCM (counter with CBC-MAC, RFC 3610 and NIST SP 800-38C) built on a
// plain 16-byte block cipher and offered as a platform::Aead. Matter uses it
// with a 13-byte nonce and a 16-byte tag for every secured message and for
// the encrypted parts of CASE.
//
// Thread-safety: as the block cipher it owns: one task at a time.
// Lifetime: the cipher owns its block cipher; outputs are the caller's spans.
// Errors: New refuses a bad block, nonce or tag size with "ccm: ..." texts.
// Open fails with ErrAuthFailed for a short ciphertext, an overlong plaintext
// or a wrong tag, and then zeroes the plaintext it wrote. A nonce of the wrong
// length, a plaintext too long to Seal, or an output that overlaps its input
// other than exactly in place are caller bugs: the call aborts the process
// with "ccm: incorrect nonce length", "ccm: message too long for nonce size"
// or "ccm: invalid buffer overlap".
#include <cstddef>
#include <memory>

#include "platform/cipher.h"
#include "platform/error.h"

namespace tandrel::ccm {

extern const platform::Error ErrAuthFailed;  // "ccm: message authentication failed"

// Requires: nothing; every size is checked. nonce_size is 7 to 13 bytes,
// tag_size an even number from 4 to 16.
[[nodiscard]] platform::Result<std::unique_ptr<platform::Aead>> New(std::unique_ptr<platform::BlockCipher> block,
                                                                    std::size_t nonce_size, std::size_t tag_size);

}  // namespace tandrel::ccm
