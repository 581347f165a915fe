#include "resources/StringTable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>


namespace kal {
namespace {

using fw::String;

// The Czech captions must reach the screen as the same code points, whatever the source file's
// encoding was read as; spelling them out catches a compiler that took the source for 8-bit text.
TEST(StringTableTest, CzechTextsKeepTheirLetters) {
  EXPECT_EQ(LoadResString(SCzechFailureCaption), String(u"\u0160patn\u011B"));
  EXPECT_EQ(LoadResString(SCzechWarning), String(u"Upozorn\u011Bn\u00ED"));
  EXPECT_EQ(LoadResString(SCzechConfirmation), String(u"Potvrzen\u00ED"));
  const String message = LoadResString(SCzechFailurePrefix) + u"vizivoreverud.exe" +
                         LoadResString(SCzechFailureMiddle) + u"example.test" +
                         LoadResString(SCzechFailureSuffix);
  EXPECT_EQ(message,
            String(u"Soubor vizivoreverud.exe se nepoda\u0159il st\u00E1hnout. B\u011B\u017Ete na "
                   u"example.test a st\u00E1hn\u011Bte jej ru\u010Dn\u011B."));
}

// Readers on worker threads see either the old or the new text, never a torn or freed one,
// even when a replacement races them.
TEST(StringTableTest, ReadersSeeWholeTablesWhileOneIsReplaced) {
  TStringTable other = DefaultStringTable();
  other[SProcessing] = u"Zpracov\u00E1v\u00E1 se";
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      while (!done.load()) {
        const String& text = LoadResString(SProcessing);
        if (text != u"Processing" && text != u"Zpracov\u00E1v\u00E1 se") ++bad;
      }
    });
  }
  for (int i = 0; i < 200; ++i) {
    if (i % 2 == 0) ReplaceStringTable(other);
    else ResetStringTable();
  }
  done = true;
  for (auto& r : readers) r.join();
  ResetStringTable();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(LoadResString(SProcessing), u"Processing");
}

}  // namespace
}  // namespace kal

namespace kal {
namespace {

// The Czech table changes the download window's texts and nothing else, and is accepted whole.
TEST(StringTableTest, CzechTableTranslatesTheDownloadWindowOnly) {
  const TStringTable& czech = CzechStringTable();
  EXPECT_EQ(czech[SDownloadRateLabel], String(u"Rychlost p\u0159enosu:"));
  EXPECT_EQ(czech[SDownloadCancel], String(u"Zru\u0161it"));
  EXPECT_EQ(czech[SHttpNotFound], DefaultStringTable()[SHttpNotFound]);
  EXPECT_NO_THROW(ReplaceStringTable(czech));
  ResetStringTable();
}

}  // namespace
}  // namespace kal
