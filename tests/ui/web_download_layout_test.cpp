// The download window's layout with the texts of each built-in table: a title never runs into its
// value, and a table whose titles fit keeps the designed positions.
#include <gtest/gtest.h>

#include "common/HeadlessTestFixture.h"
#include "resources/StringTable.h"
#include "ui/download/WebDownloadForm.h"

namespace kal {
namespace {

class WebDownloadLayout : public test::HeadlessTest {
 protected:
  void TearDown() override {
    ResetStringTable();
    HeadlessTest::TearDown();
  }
};

TEST_F(WebDownloadLayout, TitlesAndValuesDoNotOverlapInEitherLanguage) {
  const struct {
    const char* Name;
    const TStringTable& Table;
    bool Designed;  // the values stay where they were designed
  } tables[] = {
      {"English", DefaultStringTable(), true},
      {"Czech", CzechStringTable(), false},
  };
  for (const auto& t : tables) {
    SCOPED_TRACE(t.Name);
    ReplaceStringTable(t.Table);
    TWebDownload window(nullptr);
    EXPECT_EQ(window.Label1->Caption(), t.Table[SDownloadFileLabel]);
    EXPECT_EQ(window.StopBtn->Caption(), t.Table[SDownloadCancel]);
    const struct {
      fw::TLabel* Title;
      fw::TLabel* Value;
      int32_t DesignedLeft, DesignedRight;
    } rows[] = {
        {window.Label1, window.DownloadLabel, 90, 356},
        {window.TransferLabel, window.CPSLabel, 100, 243},
        {window.Label2, window.SizeLabel, 100, 243},
    };
    for (const auto& row : rows) {
      SCOPED_TRACE(fw::ToUtf8(row.Title->Caption()));
      EXPECT_LT(row.Title->Left() + row.Title->Width(), row.Value->Left());
      // The value's right edge never moves, so it stays inside the window.
      EXPECT_EQ(row.Value->Left() + row.Value->Width(), row.DesignedRight);
      if (t.Designed) {
        EXPECT_EQ(row.Value->Left(), row.DesignedLeft);
      }
    }
  }
}

}  // namespace
}  // namespace kal
