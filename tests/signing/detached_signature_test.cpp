// Detached signatures made by the maker's signing tool, checked by the project's reader and
// verifier: both signature kinds, every way a signature can fail, and files that are not
// signatures at all.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/SigningKeys.h"
#include "common/TestFiles.h"
#include "signing/DetachedSignature.h"

namespace kal {
namespace {

namespace fs = std::filesystem;

// Each test starts with a fresh directory holding a 70000-byte binary payload. The payload is
// written before any test signs it, so every signature covers exactly those bytes.
class DetachedSignatureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KAL_REQUIRE_SIGNING_TOOL();
    FDir = test::FreshTestDirectory("detached_signature");
    FFile = FDir / "payload.bin";
    FBody = test::BinaryBody(70000);
    test::WriteFile(FFile, FBody);
  }
  void TearDown() override { test::RemoveTree(FDir); }

  // If the signer's public line fails to parse, this records a non-fatal failure with the parser's
  // error. It still returns the key, so the calling test carries on.
  TSignerKey Key(const test::SigningKey& signer) {
    TSignerKey key;
    std::string error;
    EXPECT_TRUE(ParseSignerKey(signer.PublicLine(), key, error)) << error;
    return key;
  }

  fs::path FDir;
  fs::path FFile;
  std::string FBody;
};

TEST_F(DetachedSignatureTest, BothKindsVerifyAndEveryChangeIsCaught) {
  const test::SigningKey maker(FDir / "maker");
  const test::SigningKey other(FDir / "other");
  ASSERT_TRUE(maker.Ok() && other.Ok());
  const TSignerKey makerKey = Key(maker);
  const TSignerKey otherKey = Key(other);

  // Every check runs for both kinds. legacy false asks the tool for the prehashed kind, which is
  // why parsed.Prehashed must equal !legacy.
  for (const bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy kind" : "prehashed kind");
    const std::string signature = maker.Sign(FFile, legacy);
    ASSERT_FALSE(signature.empty());
    TDetachedSignature parsed;
    std::string error;
    ASSERT_TRUE(ParseDetachedSignature(signature, parsed, error)) << error;
    EXPECT_EQ(parsed.Prehashed, !legacy);
    EXPECT_EQ(parsed.TrustedComment, "test build");

    std::string tampered = FBody;
    // Flipping the lowest bit of the middle byte (index 35000 of 70000) keeps the length, so only
    // the content differs from what was signed.
    tampered[tampered.size() / 2] ^= 0x01;
    std::string longer = FBody + "x";
    // The trusted comment is covered by the global signature.
    std::string otherComment = signature;
    // "test build" and "prod build" are both ten characters, so the file keeps its layout and
    // still parses. Only the text covered by the global signature changes.
    otherComment.replace(otherComment.find("test build"), 10, "prod build");

    // The table holds references to the locals above, so it must stay inside this loop iteration.
    const struct {
      const char* Name;
      const TSignerKey& Key;
      const std::string& Signature;
      const std::string& Data;
      TSignatureCheck Expected;
    } cases[] = {
        {"the signed bytes", makerKey, signature, FBody, TSignatureCheck::Valid},
        {"one bit changed", makerKey, signature, tampered, TSignatureCheck::BadSignature},
        {"one byte appended", makerKey, signature, longer, TSignatureCheck::BadSignature},
        {"another key", otherKey, signature, FBody, TSignatureCheck::OtherKey},
        {"trusted comment changed", makerKey, otherComment, FBody, TSignatureCheck::BadTrustedComment},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.Name);
      // Each case is checked twice: first on the bytes in memory, then on the same bytes written
      // to disk after parsing the signature separately. Both paths must give the same
      // TSignatureCheck.
      EXPECT_EQ(VerifyDetached(c.Key, c.Signature, c.Data), c.Expected);
      // The same answer from the file on disk.
      const fs::path file = FDir / "check.bin";
      // A single check.bin is overwritten by each case in turn.
      test::WriteFile(file, c.Data);
      TDetachedSignature sig;
      ASSERT_TRUE(ParseDetachedSignature(c.Signature, sig, error)) << error;
      EXPECT_EQ(VerifyDetachedFile(c.Key, sig, file.string()), c.Expected);
    }
    // A missing file must report Unreadable, not a signature mismatch.
    EXPECT_EQ(VerifyDetachedFile(makerKey, parsed, (FDir / "absent").string()), TSignatureCheck::Unreadable);
  }
}

TEST_F(DetachedSignatureTest, AnythingButASignatureFileIsRefusedWithAReason) {
  const test::SigningKey maker(FDir / "maker");
  ASSERT_TRUE(maker.Ok());
  const std::string good = maker.Sign(FFile);
  ASSERT_FALSE(good.empty());
  // Putting '\r' before every '\n' turns the tool's output into CR LF line ends, which the parser
  // must still accept.
  std::string crlf;
  for (char c : good) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  // line2 and line3 are the offsets just past the first and second newline, the starts of the
  // second and third lines.
  const std::size_t line2 = good.find('\n') + 1;
  const std::size_t line3 = good.find('\n', line2) + 1;
  std::string unknownKind = good;
  // "RW" starts the base64 of "E" followed by "d"/"D"; "AA" is two zero bytes instead.
  unknownKind.replace(line2, 2, "AA");
  std::string shortLine = good;
  // line3 - 1 is the newline, so this removes the four characters before it and shortens the
  // second line by four.
  shortLine.erase(line3 - 5, 4);

  // "too long" appends kMaxSignatureFileBytes blank lines, pushing the text over the limit even
  // though trailing blank lines alone are accepted.
  const struct {
    const char* Name;
    std::string Text;
    bool Ok;
  } cases[] = {
      {"as the tool writes it", good, true},
      {"with CR LF line ends", crlf, true},
      {"with a blank line after it", good + "\n\n", true},
      {"empty", "", false},
      {"an HTML page", "<html><body>Log in first</body></html>\n", false},
      {"no untrusted comment", good.substr(line2), false},
      {"unknown signature kind", unknownKind, false},
      {"signature line too short", shortLine, false},
      {"no trusted comment", good.substr(0, line3), false},
      {"a fifth line", good + "more\n", false},
      {"too long", good + std::string(kMaxSignatureFileBytes, '\n'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TDetachedSignature parsed;
    std::string error;
    // Every refused text must come with a non-empty reason. VerifyDetached must then answer
    // Malformed for it rather than a signature result.
    EXPECT_EQ(ParseDetachedSignature(c.Text, parsed, error), c.Ok) << error;
    if (!c.Ok) {
      EXPECT_FALSE(error.empty());
      EXPECT_EQ(VerifyDetached(Key(maker), c.Text, FBody), TSignatureCheck::Malformed);
    }
  }
}

TEST_F(DetachedSignatureTest, PublicKeyIsItsLineOrTheWholeKeyFile) {
  const test::SigningKey maker(FDir / "maker");
  ASSERT_TRUE(maker.Ok());
  const std::string line = maker.PublicLine();
  const struct {
    const char* Name;
    std::string Text;
    bool Ok;
  } cases[] = {
      {"the base64 line", line, true},
      {"the line with blanks around it", "  " + line + "\n", true},
      {"the whole key file", test::ReadFile(maker.PublicFile()), true},
      {"empty", "", false},
      {"cut short", line.substr(0, line.size() - 4), false},
      {"not base64", std::string(line.size(), '!'), false},
  };
  // "cut short" drops four characters, while "not base64" keeps the line's length but uses
  // characters outside the alphabet.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TSignerKey key;
    std::string error;
    EXPECT_EQ(ParseSignerKey(c.Text, key, error), c.Ok) << error;
  }
  const std::string signature = maker.Sign(FFile);
  TSignerKey fromFile;
  std::string error;
  // The key parsed from the whole key file, not only its line, must verify a real signature.
  ASSERT_TRUE(ParseSignerKey(test::ReadFile(maker.PublicFile()), fromFile, error));
  EXPECT_EQ(VerifyDetached(fromFile, signature, FBody), TSignatureCheck::Valid);
}

TEST(FileSha256, DigestOfAKnownTextAndOfNoFile) {
  const fs::path dir = test::FreshTestDirectory("file_sha256");
  test::WriteFile(dir / "abc", "abc");
  // SHA-256 of "abc" is the standard test vector.
  EXPECT_EQ(FileSha256Hex((dir / "abc").string()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // A missing file gives an empty string rather than an exception.
  EXPECT_EQ(FileSha256Hex((dir / "absent").string()), "");
  test::RemoveTree(dir);
}

}  // namespace
}  // namespace kal
