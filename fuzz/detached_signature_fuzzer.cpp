// Feeds arbitrary bytes to the detached signature reader and verifier, as a server could send them
// in place of a signature file. The first 42 bytes, when present, also become a public key line
// (base64 of them), so that keys with any id and any curve point reach the verifier.
//
// Invariants: nothing raises or crashes; a file the reader refuses has a reason; a file it accepts
// has a kind it knows and a trusted comment without a line break; verifying against any key never
// says Valid unless the reader accepted the file.
#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "signing/DetachedSignature.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  kal::TDetachedSignature signature;
  std::string error;
  const bool parsed = kal::ParseDetachedSignature(text, signature, error);
  Check(parsed || !error.empty());
  if (parsed) {
    Check(signature.TrustedComment.find('\n') == std::string::npos);
    Check(size <= kal::kMaxSignatureFileBytes);
  }

  kal::TSignerKey key;
  if (size >= 42) {
    // A key line made from the input's first bytes: "Ed", key id, key.
    uint8_t raw[42];
    for (size_t i = 0; i < 42; ++i) raw[i] = data[i];
    raw[0] = 'E';
    raw[1] = 'd';
    char line[sodium_base64_ENCODED_LEN(42, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(line, sizeof line, raw, sizeof raw, sodium_base64_VARIANT_ORIGINAL);
    Check(kal::ParseSignerKey(line, key, error));
    if (parsed) key.KeyId = signature.KeyId;
  } else {
    // The reader of keys takes the same untrusted bytes.
    (void)kal::ParseSignerKey(text, key, error);
  }
  const kal::TSignatureCheck check = kal::VerifyDetached(key, text, text);
  Check(check != kal::TSignatureCheck::Valid || parsed);
  return 0;
}
