// Detached Ed25519 signatures of downloaded files, as the maker publishes them beside a file
// (NAME.minisig), checked against the maker's public key.
//
// The public key is one base64 line (the key line of the maker's public key file, "RW..."): the
// algorithm "Ed", an 8-byte key id and the 32-byte key. A signature file has four lines:
//   untrusted comment: <anything>
//   base64 of: algorithm (2 bytes) + key id (8) + signature (64)
//   trusted comment: <text>
//   base64 of: the global signature (64), over the signature and the trusted comment's text
// The algorithm is "Ed" (the file's bytes are signed as they are) or "ED" (their BLAKE2b-512
// hash is signed). A file verifies only when the key ids match, the file's signature holds and
// the global signature holds, so the trusted comment cannot be swapped either.
//
// The signature file comes from the network: the reader takes any bytes and answers with a
// reason, never more than kMaxSignatureFileBytes are looked at.
//
// Threads: every function is safe on any thread (libsodium is initialised once on first use).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kal {

inline constexpr std::size_t kMaxSignatureFileBytes = 8192;

struct TSignerKey {
  std::array<uint8_t, 8> KeyId{};
  std::array<uint8_t, 32> Key{};
};

struct TDetachedSignature {
  bool Prehashed = false;  // "ED": the BLAKE2b-512 hash of the file is signed
  std::array<uint8_t, 8> KeyId{};
  std::array<uint8_t, 64> Signature{};
  std::string TrustedComment;  // the text after "trusted comment: "
  std::array<uint8_t, 64> GlobalSignature{};
};

enum class TSignatureCheck {
  Valid,
  Malformed,        // the signature file cannot be read
  OtherKey,         // made with another key (the key ids differ)
  BadSignature,     // the file's bytes do not match the signature
  BadTrustedComment,  // the trusted comment or its global signature was changed
  Unreadable,       // the signed file could not be read
};

// Reads a public key: its base64 line alone, or a whole public key file (the first line that
// is not a comment is taken). False with a reason in Error when it is not a signing key.
bool ParseSignerKey(std::string_view Text, TSignerKey& Key, std::string& Error);

// Reads a signature file. False with a reason in Error when it is not one.
bool ParseDetachedSignature(std::string_view Text, TDetachedSignature& Signature, std::string& Error);

// Checks bytes held in memory, or a file on disk (read in pieces when the signature is
// prehashed), against a parsed signature and key.
TSignatureCheck VerifyDetached(const TSignerKey& Key, const TDetachedSignature& Signature,
                               std::string_view Data);
TSignatureCheck VerifyDetachedFile(const TSignerKey& Key, const TDetachedSignature& Signature,
                                   const std::string& Path);

// Parses the signature file text and checks Data in one step (Malformed for an unreadable file).
TSignatureCheck VerifyDetached(const TSignerKey& Key, std::string_view SignatureFile,
                               std::string_view Data);

// A short English description of a result, for a command-line tool's message.
const char* SignatureCheckText(TSignatureCheck Check);

// The SHA-256 digest of a file as 64 lower-case hex digits; empty when it cannot be read.
std::string FileSha256Hex(const std::string& Path);

}  // namespace kal
