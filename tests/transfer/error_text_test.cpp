/*
 * Checks the functions that turn internet error codes, HTTP status codes and item error codes into
 * display text, and how that text follows the replaceable string table. The lookup tests pair each
 * code with its expected text in a TCodeText row and loop over the rows. Codes without a row must
 * come back as a fallback format that carries the number. The later tests install a changed copy
 * of the default table through ReplaceStringTable, and the fixture's TearDown resets it so each
 * test starts from the built-in texts.
 */
#include "transfer/ErrorText.h"

#include <gtest/gtest.h>

#include "framework/Exceptions.h"
#include "resources/StringTable.h"

namespace kal {
namespace {

using fw::String;

// One expected lookup; an empty Text means the function must return an empty string for that code.
struct TCodeText {
  int32_t Code;
  const char16_t* Text;
};

// Restores the built-in texts even when an assertion fails halfway.
class ErrorTextTest : public ::testing::Test {
 protected:
  void TearDown() override { ResetStringTable(); }
};

// Codes 12001 to 12033 and code 6 each map to a fixed text; the streamed code names the failing
// row in the assertion message.
TEST_F(ErrorTextTest, EveryInternetErrorRow) {
  const TCodeText rows[] = {
      {12001, u"Out of handles"},        {12002, u"Timeout"},
      {12003, u"Extended error"},        {12004, u"Internal error"},
      {12005, u"Invalid URL"},           {12006, u"Unrecognized scheme"},
      {12007, u"Name not resolved"},     {12008, u"Protocol not found"},
      {12009, u"Invalid option"},        {12010, u"Bad option length"},
      {12011, u"Option not settable"},   {12012, u"Shutdown"},
      {12013, u"Incorrect user name"},   {12014, u"Incorrect password"},
      {12015, u"Login failure"},         {12016, u"Invalid operation"},
      {12017, u"Operation cancelled"},   {12018, u"Incorrect handle type"},
      {12019, u"Incorrect handle state"}, {12020, u"Not proxy request"},
      {12021, u"Registry value not found"}, {12022, u"Bad registry parameter"},
      {12023, u"No direct access"},      {12024, u"No context"},
      {12025, u"No callback"},           {12026, u"Request pending"},
      {12027, u"Incorrect format"},      {12028, u"Item not found"},
      {12029, u"Cannot connect"},        {12030, u"Connection aborted"},
      {12031, u"Connection reset"},      {12032, u"Force retry"},
      {12033, u"Invalid proxy request"}, {6, u"Stopped"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(InternetErrorText(row.Code), String(row.Text)) << "code " << row.Code;
  }
}

// There is no row for 402 or 416, so both are checked below as fallbacks.
TEST_F(ErrorTextTest, EveryHttpStatusRow) {
  const TCodeText rows[] = {
      {504, u"Gateway timeout"}, {503, u"Service unavailable"}, {502, u"Bad gateway"},
      {501, u"Not supported"},   {500, u"Server error"},        {415, u"Unsupported media"},
      {414, u"URI too long"},    {413, u"Request too large"},   {412, u"Precond failed"},
      {411, u"Auth refused"},    {410, u"Gone"},                {409, u"HTTP Conflict"},
      {408, u"Request timeout"}, {407, u"Proxy auth req"},      {406, u"None acceptable"},
      {405, u"Bad method"},      {404, u"File not found"},      {403, u"Access forbidden"},
      {401, u"Access denied"},   {400, u"Bad request"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(HttpErrorText(row.Code), String(row.Text)) << "status " << row.Code;
  }
}

// The fallback prints the signed decimal number, so negative codes and INT32_MIN must format in
// full. The two lookups keep separate tables: 404 has no internet row and 6 has no HTTP row.
TEST_F(ErrorTextTest, CodesWithoutARowFallBackToTheNumber) {
  const TCodeText internet[] = {
      {0, u"Internet Error: 0"},
      {12157, u"Internet Error: 12157"},
      {12000, u"Internet Error: 12000"},
      {-1, u"Internet Error: -1"},
      {INT32_MIN, u"Internet Error: -2147483648"},
      {404, u"Internet Error: 404"},  // a status is not an internet error
  };
  for (const auto& c : internet) EXPECT_EQ(InternetErrorText(c.Code), String(c.Text));

  const TCodeText http[] = {
      {402, u"HTTP Error: 402"}, {416, u"HTTP Error: 416"}, {301, u"HTTP Error: 301"},
      {200, u"HTTP Error: 200"}, {-404, u"HTTP Error: -404"},
      {6, u"HTTP Error: 6"},  // an internet error is not a status
  };
  for (const auto& c : http) EXPECT_EQ(HttpErrorText(c.Code), String(c.Text));
}

// ieContentRefused shares the text of HTTP status 412. Codes outside the item set, such as 12007
// or 404, give an empty text rather than a numbered fallback.
TEST_F(ErrorTextTest, ItemOwnCodes) {
  const TCodeText rows[] = {
      {ieNotConnected, u"Not connected"}, {ieStopped, u"Stopped"},
      {ieSizeLimit, u"Size limit"},       {ieTooOld, u"URL is olded"},
      {ieContentRefused, u"Precond failed"},
      {ieException, u""},  // the exception's own message is the text
      {12007, u""},        {404, u""},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(ItemErrorText(static_cast<uint32_t>(row.Code)), String(row.Text)) << row.Code;
  }

  // The translatable rows follow the string table; the page driver's two stay as they are.
  TStringTable texts = DefaultStringTable();
  // Only the copy's ieNotConnected entry changes; ieSizeLimit keeps its fixed text whatever the
  // table holds.
  texts[SNotConnected] = u"Nepřipojeno";
  ReplaceStringTable(texts);
  EXPECT_EQ(ItemErrorText(ieNotConnected), u"Nepřipojeno");
  EXPECT_EQ(ItemErrorText(ieSizeLimit), u"Size limit");
}

// Each row text passes through a format entry given a text (%s); a missing row uses a fallback
// entry given the number (%d). A table can therefore change both the wording and the framing.
// Example: 402 with "Chyba HTTP %5d!" pads the number to five columns, giving three spaces before
// 402.
TEST_F(ErrorTextTest, ReplacedTableChangesTextsAndFormats) {
  TStringTable czech = DefaultStringTable();
  czech[SInetNameNotResolved] = u"Jméno nenalezeno";
  czech[SInetErrorFormat] = u"[%s]";
  czech[SInetErrorFallback] = u"Chyba internetu č. %d";
  czech[SHttpNotFound] = u"Soubor nenalezen";
  czech[SHttpErrorFormat] = u"HTTP: %s";
  czech[SHttpErrorFallback] = u"Chyba HTTP %5d!";
  ReplaceStringTable(czech);

  EXPECT_EQ(InternetErrorText(12007), u"[Jméno nenalezeno]");
  EXPECT_EQ(InternetErrorText(12002), u"[Timeout]");  // untranslated rows still pass the format
  EXPECT_EQ(InternetErrorText(12157), u"Chyba internetu č. 12157");
  EXPECT_EQ(HttpErrorText(404), u"HTTP: Soubor nenalezen");
  EXPECT_EQ(HttpErrorText(402), u"Chyba HTTP   402!");

  ResetStringTable();
  EXPECT_EQ(InternetErrorText(12007), u"Name not resolved");
  EXPECT_EQ(HttpErrorText(402), u"HTTP Error: 402");
}

// An emptied row counts as no row, so the number fallback is used instead of formatting an empty
// string.
TEST_F(ErrorTextTest, EmptiedRowTextStillNamesTheCode) {
  TStringTable texts = DefaultStringTable();
  texts[SHttpGone] = u"";
  texts[SInetTimeout] = u"";
  ReplaceStringTable(texts);
  EXPECT_EQ(HttpErrorText(410), u"HTTP Error: 410");
  EXPECT_EQ(InternetErrorText(12002), u"Internet Error: 12002");
}

// ReplaceStringTable checks each format entry against the argument it will receive. It throws
// EConvertError for a wrong type, an extra argument or an unknown specifier. The table installed
// before the refused call must stay in force, which the 404 lookup after each throw confirms.
TEST_F(ErrorTextTest, UnusableFormatIsRefusedAndTheOldTableStays) {
  TStringTable good = DefaultStringTable();
  good[SHttpNotFound] = u"Nenalezeno";
  ReplaceStringTable(good);

  const struct {
    TResStringId Id;
    const char16_t* Text;
  } bad[] = {
      {SInetErrorFormat, u"%d"},             // a number format where a text is passed
      {SHttpErrorFallback, u"HTTP %s"},      // a text format where a number is passed
      {SInetErrorFallback, u"%d of %d"},     // asks for more than it is given
      {SHttpErrorFormat, u"%q"},             // not a format at all
      {SRasUnknownError, u"Unknown %s"},
  };
  for (const auto& b : bad) {
    TStringTable texts = DefaultStringTable();
    texts[SHttpNotFound] = u"Should not appear";
    texts[b.Id] = b.Text;
    EXPECT_THROW(ReplaceStringTable(texts), fw::EConvertError) << "entry " << b.Id;
    EXPECT_EQ(HttpErrorText(404), u"Nenalezeno") << "entry " << b.Id;
  }
}

// A reference returned by LoadResString keeps its old text after a replacement, so replacing must
// not overwrite or free strings already handed out. SResStringCount is one past the last id and
// throws EListError.
TEST_F(ErrorTextTest, ReferencesSurviveReplacement) {
  const String& before = LoadResString(SIdle);
  TStringTable texts = DefaultStringTable();
  texts[SIdle] = u"Nečinný";
  ReplaceStringTable(texts);
  EXPECT_EQ(before, u"Idle");
  EXPECT_EQ(LoadResString(SIdle), u"Nečinný");
  EXPECT_THROW(LoadResString(static_cast<TResStringId>(SResStringCount)), fw::EListError);
}

}  // namespace
}  // namespace kal
