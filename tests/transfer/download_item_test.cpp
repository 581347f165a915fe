/*
 * Exercises TDownloadItem without a network: its texts and defaults, what Prepare clears and
 * keeps, the state guards on Terminate and Process, ownership of the user object,
 * BufferStartedWith, Assign, PostDataBytes and log routing. Items made with a nullptr owner stand
 * alone, while those from TDownloads::Add take the queue's settings and handlers. TTracked counts
 * its own destruction so a test can see when the item frees it, and PutData replaces the memory
 * stream's contents.
 */
#include "transfer/DownloadItem.h"

#include <gtest/gtest.h>

#include <string>

#include "framework/Exceptions.h"
#include "transfer/Downloads.h"

using namespace kal;
using kal::fw::String;

namespace {

// Counts its own destruction, so a test can see who freed it and how often.
class TTracked : public fw::TObject {
 public:
  // The counter is held by reference, so it must outlive the object; the tests declare it outside
  // the scope whose item frees the object.
  explicit TTracked(int& deaths) : FDeaths(deaths) {}
  ~TTracked() override { ++FDeaths; }

 private:
  int& FDeaths;
};

// Truncating first makes each call replace rather than append; the position ends just past the
// written bytes.
void PutData(TDownloadItem& item, const std::string& bytes) {
  item.DataStream->SetSize(0);
  item.DataStream->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

}  // namespace

TEST(DownloadItem, CaptionFallsBackToUrl) {
  TDownloadItem item(nullptr);
  item.SetURL(u"http://127.0.0.1/a");
  EXPECT_EQ(item.Caption(), u"http://127.0.0.1/a");
  item.SetCaption(u"X");
  EXPECT_EQ(item.Caption(), u"X");
  // An empty caption counts as none, so the URL shows again.
  item.SetCaption(u"");
  EXPECT_EQ(item.Caption(), u"http://127.0.0.1/a");
}

TEST(DownloadItem, NewItemDefaultsAndQueueReload) {
  TDownloadItem loose(nullptr);
  EXPECT_EQ(loose.State(), DS_NONE);
  EXPECT_TRUE(loose.DeleteExCookies());
  EXPECT_FALSE(loose.Reload());
  EXPECT_EQ(loose.InternetOptions()->UserAgent(), kDefaultUserAgent);

  TDownloads queue;
  // An item made by the queue's Add starts with the queue's Reload setting, while a loose item
  // starts with Reload off.
  queue.SetReload(true);
  EXPECT_TRUE(queue.Add()->Reload());
}

TEST(DownloadItem, StateTexts) {
  TDownloadItem item(nullptr);
  EXPECT_EQ(item.ProgressString(), u"Idle");
  EXPECT_EQ(item.StatusString(), u"Idle");

  // A failed item's progress text is its error text, even an empty one, and its status text says
  // Error.
  item.SetError(5, u"");
  EXPECT_EQ(item.ProgressString(), u"") << "a failed item shows its (empty) error text";
  EXPECT_EQ(item.StatusString(), u"Error");
  item.SetError(7, u"Broken");
  EXPECT_EQ(item.ProgressString(), u"Broken");
  EXPECT_EQ(item.dwError(), 7u);

  item.Prepare();
  EXPECT_EQ(item.State(), DS_NONE);
  EXPECT_EQ(item.dwError(), 0u);
  EXPECT_EQ(item.ErrorString(), u"");
}

TEST(DownloadItem, PrepareKeepsResultsButResetsRun) {
  TDownloadItem item(nullptr);
  item.SetActualURL(u"http://127.0.0.1/b");
  item.SetActualType(u"text/html");
  item.iStatusCode = 404;
  item.GetCookies()->Add(u"a=1");
  item.SetProgress(55);
  item.Terminated = true;
  PutData(item, "abc");
  item.SetError(2, u"x");

  // Prepare resets what belongs to one run (state, progress, Terminated, data and its size, actual
  // type) but keeps ActualURL, iStatusCode and the received cookies.
  item.Prepare();
  EXPECT_EQ(item.State(), DS_NONE);
  EXPECT_EQ(item.Progress(), 0);
  EXPECT_FALSE(item.Terminated);
  EXPECT_EQ(item.DataStream->Size(), 0);
  EXPECT_EQ(item.DataSize(), 0u);
  EXPECT_EQ(item.ActualType(), u"");
  EXPECT_EQ(item.ActualURL(), u"http://127.0.0.1/b");
  EXPECT_EQ(item.iStatusCode, 404);
  EXPECT_EQ(item.GetCookies()->Count(), 1);
}

TEST(DownloadItem, TerminateOnlyWhileProcessing) {
  TDownloadItem item(nullptr);
  // Terminate sets the flag only while processing; an idle or failed item ignores it.
  item.Terminate();
  EXPECT_FALSE(item.Terminated);
  item.SetError(3, u"e");
  item.Terminate();
  EXPECT_FALSE(item.Terminated);
}

TEST(DownloadItem, ProcessRunsOnlyFromIdle) {
  TDownloadItem item(nullptr);
  item.SetURL(u"http://127.0.0.1:1/");
  item.SetError(9, u"old");
  // Process starts only from DS_NONE: an item left in DS_ERROR keeps code 9 and its text, and
  // progress stays 0.
  item.Process();
  EXPECT_EQ(item.State(), DS_ERROR);
  EXPECT_EQ(item.dwError(), 9u);
  EXPECT_EQ(item.ErrorString(), u"old");
  EXPECT_EQ(item.Progress(), 0) << "a refused run does not touch progress";
}

TEST(DownloadItem, UserObjectOwnership) {
  int firstDeaths = 0;
  int secondDeaths = 0;
  {
    TDownloadItem item(nullptr);
    auto* first = new TTracked(firstDeaths);
    item.SetUserObject(first);
    // Setting the same pointer again changes nothing; a different object frees the previous one,
    // and the item's destructor frees the last.
    item.SetUserObject(first);
    EXPECT_EQ(firstDeaths, 0) << "setting the same object again must not free it";
    item.SetUserObject(new TTracked(secondDeaths));
    EXPECT_EQ(firstDeaths, 1);
    EXPECT_EQ(secondDeaths, 0);
  }
  EXPECT_EQ(secondDeaths, 1) << "the item frees its object when it goes";
}

TEST(DownloadItem, BufferStartedWith) {
  struct Case {
    std::string data;
    std::u16string tag;
    bool checkCase;
    bool expected;
  };
  const Case cases[] = {
      {"HTML and more", u"html ", false, true},
      {"HTML and more", u"html ", true, false},
      {"HTML and more", u"HTML ", true, true},
      {"HTM", u"html ", false, false},
      {"", u"", true, true},
      {"\xC4\x80z", u"\u00C4\u0080", true, true},
  };
  for (const Case& c : cases) {
    TDownloadItem item(nullptr);
    PutData(item, c.data);
    // Position 2 shows the comparison starts at the stream's beginning, not at its position. The
    // last case matches bytes C4 80 against U+00C4 U+0080, so each byte counts as one character; a
    // shorter buffer never matches.
    item.DataStream->SetPosition(2);
    EXPECT_EQ(item.BufferStartedWith(c.tag, c.checkCase), c.expected) << c.data;
    EXPECT_EQ(item.DataStream->Position(), 2) << "the stream position is restored";
  }

  // A persist stream is looked at instead of the memory stream.
  TDownloadItem item(nullptr);
  PutData(item, "<html>");
  fw::TMemoryStream persist;
  persist.WriteBuffer("GIF89a", 6);
  // With PersistStream set, only that stream is looked at; the "<html>" in the memory stream no
  // longer counts.
  item.PersistStream = &persist;
  EXPECT_TRUE(item.BufferStartedWith(u"GIF", true));
  EXPECT_FALSE(item.BufferStartedWith(u"<html", true));
}

TEST(DownloadItem, AssignCopiesRequestNotState) {
  int deaths = 0;
  {
    TDownloadItem source(nullptr);
    source.SetURL(u"u");
    source.SetResultType(u"text/html");
    source.SetTag(-1);
    source.SetPostData(String(u"a=1"));
    source.SetVerb(IV_POST);
    source.SetReferer(u"r");
    source.SetNoRedirect(true);
    source.SetFreeOnProcessed(true);
    source.SetRangeStart(10);
    source.SetDeleteExCookies(false);
    source.SetCookies()->Add(u"s=1");
    source.ExcludedTypes()->Add(u"image/");
    source.InternetOptions()->SetUserAgent(u"agent");
    source.SetUserObject(new TTracked(deaths));
    source.SetError(4, u"failed");

    TDownloadItem copy(nullptr);
    // The source had no caption, so Caption() returned its URL, and Assign stored that value as
    // the copy's own caption; it stays "u" after the copy's URL changes.
    copy.Assign(&source);
    EXPECT_EQ(copy.Caption(), u"u");
    EXPECT_EQ(copy.URL(), u"u");
    copy.SetURL(u"other");
    EXPECT_EQ(copy.Caption(), u"u") << "the caption was copied as read";
    EXPECT_EQ(copy.ResultType(), u"text/html");
    EXPECT_EQ(copy.Tag(), -1);
    EXPECT_EQ(PostDataBytes(copy.PostData()), "a=1");
    EXPECT_EQ(copy.Verb(), IV_POST);
    EXPECT_EQ(copy.Referer(), u"r");
    EXPECT_TRUE(copy.NoRedirect());
    EXPECT_TRUE(copy.FreeOnProcessed());
    EXPECT_EQ(copy.SetCookies()->Text(), source.SetCookies()->Text());
    EXPECT_EQ(copy.ExcludedTypes()->Count(), 1);
    EXPECT_EQ(copy.InternetOptions()->UserAgent(), u"agent");
    EXPECT_NE(copy.SetCookies(), source.SetCookies()) << "lists are copied, not shared";
    // Not copied: state, error, range, cookie attribute rule, the owned user object.
    EXPECT_EQ(copy.State(), DS_NONE);
    EXPECT_EQ(copy.dwError(), 0u);
    EXPECT_EQ(copy.RangeStart(), 0);
    EXPECT_TRUE(copy.DeleteExCookies());
    EXPECT_EQ(copy.UserObject(), nullptr);

    fw::TStringList notAnItem;
    // A string list is no download item, so Assign raises EConvertError.
    EXPECT_THROW(copy.Assign(&notAnItem), fw::EConvertError);
  }
  // Assign left the object with the source, whose destructor freed it; the copy held nullptr.
  EXPECT_EQ(deaths, 1) << "the user object is freed once, by its owner";
}

TEST(DownloadItem, PostDataKinds) {
  // Text is narrowed to single bytes, U+00E9 to 0xE9 and U+0100 to "?"; a byte vector keeps its
  // NUL, and an empty or numeric value gives no body.
  EXPECT_EQ(PostDataBytes(TPostData{}), "");
  EXPECT_EQ(PostDataBytes(TPostData{fw::AnsiString("a\xE9")}), "a\xE9");
  EXPECT_EQ(PostDataBytes(TPostData{String(u"a\u00E9\u0100")}), "a\xE9?");
  EXPECT_EQ(PostDataBytes(TPostData{std::vector<uint8_t>{0, 1, 255}}), std::string("\0\1\xFF", 3));
  EXPECT_EQ(PostDataBytes(TPostData{int64_t{42}}), "") << "a number is no body";
}

TEST(DownloadItem, LogGoesToTheQueueHandler) {
  TDownloads queue;
  TDownloadItem* item = queue.Add();
  TDownloadItem* seenItem = nullptr;
  int seenEvent = 0;
  String seenText;
  queue.SetOnLog(TDownloadLogEvent::FromFunction(
      [&](TDownloadItem* sender, int32_t event, const String& description, const String& data) {
        seenItem = sender;
        seenEvent = event;
        seenText = description + u"|" + data;
      }));
  item->Log(3, u"desc", u"data");
  EXPECT_EQ(seenItem, item);
  EXPECT_EQ(seenEvent, 3);
  EXPECT_EQ(seenText, u"desc|data");

  TDownloadItem loose(nullptr);
  // An item without a queue has no handler to call, and the call returns quietly.
  loose.Log(1, u"nobody", u"listens");  // without a queue nothing happens
}
