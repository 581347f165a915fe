/*
 * Reads an Ed25519 public key and a four-line detached signature file, then checks a file or an
 * in-memory buffer against them with libsodium. A signature file holds an untrusted comment line,
 * a base64 line with the algorithm, key id and 64-byte signature, a trusted comment line, and a
 * base64 global signature over the signature bytes followed by the trusted comment. Verification
 * first compares key ids, then checks the file signature over either the raw bytes or their
 * 64-byte BLAKE2b hash, then checks the global signature. FileSha256Hex is a separate streaming
 * SHA-256 helper that shares only the libsodium initialisation.
 */
#include "signing/DetachedSignature.h"

#include <sodium.h>

#include <fstream>
#include <mutex>
#include <vector>

namespace kal {

namespace {

// The trailing space is part of each prefix, so a line must match it exactly.
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// std::call_once runs sodium_init at most once, even when several threads verify at the same time.
void InitSodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    // sodium_init only fails when no random source exists; verification needs none.
    (void)sodium_init();
  });
}

// Decodes a whole base64 text into exactly Size bytes; anything else (other lengths, stray
// characters) fails.
bool DecodeExact(std::string_view Text, uint8_t* Out, std::size_t Size) {
  // Rejected up front, so an absent or blank line always reads as malformed.
  if (Text.empty()) return false;
  std::size_t length = 0;
  const char* end = nullptr;
  // Base64 yields at most 3 bytes for every 4 characters, so a buffer of Text.size() bytes always
  // holds the decoded result.
  std::vector<uint8_t> buffer(Text.size());
  if (sodium_base642bin(buffer.data(), buffer.size(), Text.data(), Text.size(), nullptr, &length,
                        &end, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return false;
  }
  // The end check rejects any character where the decoder stopped early. The length check pins the
  // size: 42 bytes are exactly 56 characters, and a line decoding to 41 or 43 bytes is refused.
  if (end != Text.data() + Text.size() || length != Size) return false;
  std::copy(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(Size), Out);
  return true;
}

// Splits off the next line (without its LF and an optional CR before it).
std::string_view NextLine(std::string_view& Rest) {
  // Without an LF the whole remainder is the line and Rest becomes empty; on an empty Rest the
  // result is empty, which the callers' checks then reject.
  const std::size_t lf = Rest.find('\n');
  std::string_view line = Rest.substr(0, lf);
  Rest = lf == std::string_view::npos ? std::string_view() : Rest.substr(lf + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// substr clamps to the text's length, so a text shorter than the prefix just compares unequal.
bool StartsWith(std::string_view Text, std::string_view Prefix) {
  return Text.substr(0, Prefix.size()) == Prefix;
}

// Ed25519 over the file's bytes (legacy) or over their BLAKE2b-512 hash (prehashed).
bool CheckFileSignature(const TSignerKey& Key, const TDetachedSignature& Signature,
                        const uint8_t* Message, std::size_t Length) {
  // The signature is the 64 bytes that follow the algorithm bytes and key id of the signature
  // line.
  return crypto_sign_verify_detached(Signature.Signature.data(), Message, Length, Key.Key.data()) == 0;
}

// The signed message is the 64 file-signature bytes followed by the trusted comment without its
// prefix, so the comment cannot be moved onto another signature or edited.
TSignatureCheck CheckGlobal(const TSignerKey& Key, const TDetachedSignature& Signature) {
  std::vector<uint8_t> global(Signature.Signature.begin(), Signature.Signature.end());
  global.insert(global.end(), Signature.TrustedComment.begin(), Signature.TrustedComment.end());
  if (crypto_sign_verify_detached(Signature.GlobalSignature.data(), global.data(), global.size(),
                                  Key.Key.data()) != 0) {
    return TSignatureCheck::BadTrustedComment;
  }
  return TSignatureCheck::Valid;
}

}  // namespace

// Key is written only after every check passes; on failure Key is left as it was and Error holds
// the reason.
bool ParseSignerKey(std::string_view Text, TSignerKey& Key, std::string& Error) {
  std::string_view rest = Text;
  std::string_view line;
  // Skips blank lines and untrusted-comment lines and stops at the first other line. If nothing
  // else is found, line ends empty and decoding fails.
  while (line.empty() && !rest.empty()) {
    line = NextLine(rest);
    // Surrounding blanks of a key pasted into a setting are not part of it.
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    if (StartsWith(line, kUntrustedPrefix)) line = {};
  }
  // Layout: 2 algorithm bytes, 8 key-id bytes, 32 public-key bytes.
  uint8_t raw[2 + 8 + 32];
  if (!DecodeExact(line, raw, sizeof raw)) {
    Error = "the public key is not a base64 line of 42 bytes";
    return false;
  }
  if (raw[0] != 'E' || raw[1] != 'd') {
    Error = "the public key is not an Ed25519 signing key";
    return false;
  }
  std::copy(raw + 2, raw + 10, Key.KeyId.begin());
  std::copy(raw + 10, raw + 42, Key.Key.begin());
  return true;
}

// The length cap is checked before any splitting. On a false return, Signature may already hold
// some fields, for example Prehashed and KeyId when only the trusted comment is missing.
bool ParseDetachedSignature(std::string_view Text, TDetachedSignature& Signature, std::string& Error) {
  if (Text.size() > kMaxSignatureFileBytes) {
    Error = "the signature file is too long";
    return false;
  }
  std::string_view rest = Text;
  // A file with fewer than four lines gives empty strings here, and the prefix and decode checks
  // below turn them into errors.
  const std::string_view untrusted = NextLine(rest);
  const std::string_view signatureLine = NextLine(rest);
  const std::string_view trusted = NextLine(rest);
  const std::string_view globalLine = NextLine(rest);
  // Only empty lines may follow.
  while (!rest.empty()) {
    if (!NextLine(rest).empty()) {
      Error = "the signature file has more than four lines";
      return false;
    }
  }
  if (!StartsWith(untrusted, kUntrustedPrefix)) {
    Error = "the signature file does not start with an untrusted comment";
    return false;
  }
  // 2 algorithm bytes + 8 key-id bytes + 64 signature bytes = 74 bytes, which is 100 base64
  // characters.
  uint8_t raw[2 + 8 + 64];
  if (!DecodeExact(signatureLine, raw, sizeof raw)) {
    Error = "the signature line is not base64 of 74 bytes";
    return false;
  }
  // "Ed" signs the file bytes themselves; "ED" signs their BLAKE2b hash.
  if (raw[0] == 'E' && raw[1] == 'd') {
    Signature.Prehashed = false;
  } else if (raw[0] == 'E' && raw[1] == 'D') {
    Signature.Prehashed = true;
  } else {
    Error = "the signature uses an unknown algorithm";
    return false;
  }
  std::copy(raw + 2, raw + 10, Signature.KeyId.begin());
  std::copy(raw + 10, raw + 74, Signature.Signature.begin());
  if (!StartsWith(trusted, kTrustedPrefix)) {
    Error = "the signature file has no trusted comment";
    return false;
  }
  Signature.TrustedComment.assign(trusted.substr(kTrustedPrefix.size()));
  if (!DecodeExact(globalLine, Signature.GlobalSignature.data(), Signature.GlobalSignature.size())) {
    Error = "the global signature is not base64 of 64 bytes";
    return false;
  }
  return true;
}

// Results come in a fixed order: a different key id returns OtherKey before any hashing, and the
// global signature is checked only once the file signature matches. An intact file with an edited
// trusted comment therefore gives BadTrustedComment.
TSignatureCheck VerifyDetached(const TSignerKey& Key, const TDetachedSignature& Signature,
                               std::string_view Data) {
  InitSodium();
  if (Key.KeyId != Signature.KeyId) return TSignatureCheck::OtherKey;
  const auto* bytes = reinterpret_cast<const uint8_t*>(Data.data());
  bool good = false;
  if (Signature.Prehashed) {
    // crypto_generichash_BYTES_MAX is 64, and no key is passed, so this is an unkeyed BLAKE2b-512
    // hash; VerifyDetachedFile must produce the same bytes in streaming form.
    uint8_t hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, bytes, Data.size(), nullptr, 0);
    good = CheckFileSignature(Key, Signature, hash, sizeof hash);
  } else {
    good = CheckFileSignature(Key, Signature, bytes, Data.size());
  }
  if (!good) return TSignatureCheck::BadSignature;
  return CheckGlobal(Key, Signature);
}

// Returns Unreadable when the file cannot be opened or a read fails. Prehashed signatures are
// checked in 64 KiB chunks, so the file never has to fit in memory.
TSignatureCheck VerifyDetachedFile(const TSignerKey& Key, const TDetachedSignature& Signature,
                                   const std::string& Path) {
  InitSodium();
  if (Key.KeyId != Signature.KeyId) return TSignatureCheck::OtherKey;
  std::ifstream in(Path, std::ios::binary);
  if (!in) return TSignatureCheck::Unreadable;
  if (!Signature.Prehashed) {
    // The legacy kind signs the bytes themselves, so the whole file is needed at once.
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return TSignatureCheck::Unreadable;
    return VerifyDetached(Key, Signature, data);
  }
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<char> buffer(1 << 16);
  // The last short read sets eof and fail, but gcount still reports the bytes read, so the tail is
  // hashed before the loop ends.
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const std::streamsize got = in.gcount();
    if (got > 0) {
      crypto_generichash_update(&state, reinterpret_cast<const uint8_t*>(buffer.data()),
                                static_cast<unsigned long long>(got));
    }
  }
  // After the loop, eof with fail is the normal end; only bad marks a read error.
  if (in.bad()) return TSignatureCheck::Unreadable;
  uint8_t hash[crypto_generichash_BYTES_MAX];
  crypto_generichash_final(&state, hash, sizeof hash);
  if (!CheckFileSignature(Key, Signature, hash, sizeof hash)) return TSignatureCheck::BadSignature;
  return CheckGlobal(Key, Signature);
}

// The parser's error text is discarded; any parse failure becomes Malformed.
TSignatureCheck VerifyDetached(const TSignerKey& Key, std::string_view SignatureFile,
                               std::string_view Data) {
  TDetachedSignature signature;
  std::string error;
  if (!ParseDetachedSignature(SignatureFile, signature, error)) return TSignatureCheck::Malformed;
  return VerifyDetached(Key, signature, Data);
}

// The fallback covers a value cast into the enum that matches none of its cases.
const char* SignatureCheckText(TSignatureCheck Check) {
  switch (Check) {
    case TSignatureCheck::Valid: return "signature verified";
    case TSignatureCheck::Malformed: return "the signature file is not valid";
    case TSignatureCheck::OtherKey: return "the signature was made with another key";
    case TSignatureCheck::BadSignature: return "the signature does not match the file";
    case TSignatureCheck::BadTrustedComment: return "the trusted comment does not match its signature";
    case TSignatureCheck::Unreadable: return "the file could not be read";
  }
  return "unknown signature result";
}

// Returns an empty string if the file cannot be opened or a read fails, and otherwise 64 lowercase
// hex characters.
std::string FileSha256Hex(const std::string& Path) {
  InitSodium();
  std::ifstream in(Path, std::ios::binary);
  if (!in) return {};
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  std::vector<char> buffer(1 << 16);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const std::streamsize got = in.gcount();
    if (got > 0) {
      crypto_hash_sha256_update(&state, reinterpret_cast<const uint8_t*>(buffer.data()),
                                static_cast<unsigned long long>(got));
    }
  }
  if (in.bad()) return {};
  uint8_t digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  // 32 digest bytes give 64 hex characters, plus 1 for the terminating NUL that sodium_bin2hex
  // writes.
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

}  // namespace kal
