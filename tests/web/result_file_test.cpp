// Results on disk are whole or absent. The component streams a result into NAME.part beside its
// final name and renames it into place only when it is whole; every failure (a cut body, an
// answer that cannot be trusted, a stop, a disk that refuses) leaves the final name as it was.
// The test thread plays the main thread: the header notification that opens the part file runs
// while it serves its messages.

#include "transfer/ResultFile.h"

#include <gtest/gtest.h>

#if defined(_WIN32)
#include "common/WineHost_win.h"
#else
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "common/MessageLoopWait.h"
#include "common/TestFiles.h"
#include "framework/Exceptions.h"
#include "framework/Text.h"
#include "platform/base/LastError.h"
#include "transfer/InternetOptions.h"
#include "servers/FtpTestServer.h"
#include "servers/HttpTestServer.h"
#include "web/WebHTTPGet.h"

namespace kal {
namespace {

namespace fs = std::filesystem;
using test::BinaryBody;
using test::HttpRequest;
using test::HttpResponseWriter;
using test::HttpTestServer;
using test::ReadFile;
using test::WriteFile;

class ResultOnDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = test::FreshTestDirectory("kal_result");
    get = std::make_unique<TWebHTTPGet>(nullptr);
    get->SetDownloadDir(fw::FromPath(dir));
    get->SetDestinationName(u"result.bin");
    get->SetURL(fw::FromUtf8(server.Url("/f.bin")));
  }
  void TearDown() override {
    get.reset();
    test::RemoveTree(dir);
  }

  void RunAsync() {
    ASSERT_TRUE(get->Process(false, true));
    get->Downloader()->WaitForEnd();
  }

  fs::path Final() const { return dir / "result.bin"; }
  fs::path Part() const { return dir / "result.bin.part"; }
  TDownloadItem& Job() const { return *get->FileDownloader(); }

  HttpTestServer server;
  fs::path dir;
  std::unique_ptr<TWebHTTPGet> get;
};

// The body is on the disk while it arrives, in the part file only; the final name appears with
// the last byte.
TEST_F(ResultOnDiskTest, BodyStreamsIntoThePartFileAndIsRenamedWhenWhole) {
  const std::string body = BinaryBody(200000);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  server.On("/f.bin", [&](const HttpRequest&, HttpResponseWriter& w) {
    w.Raw("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
          "\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n" +
          body.substr(0, 100000));
    released.wait();
    w.Raw(body.substr(100000)).Close();
  });
  ASSERT_TRUE(get->Process(false, true));
  const bool half = test::ServeUntil([&] {
    std::error_code ec;
    return fs::file_size(Part(), ec) == 100000 && !ec;
  });
  const bool finalAbsent = !fs::exists(Final());
  release.set_value();
  get->Downloader()->WaitForEnd();
  ASSERT_TRUE(half);
  EXPECT_TRUE(finalAbsent);
  EXPECT_EQ(Job().State(), DS_PROCESSED);
  EXPECT_EQ(Job().dwError(), 0u);
  EXPECT_TRUE(ReadFile(Final()) == body);
  EXPECT_FALSE(fs::exists(Part()));
  // Data still gives the main result's bytes, read back from the file.
  ASSERT_EQ(get->Data()->Size(), static_cast<int64_t>(body.size()));
  EXPECT_TRUE(std::string(reinterpret_cast<const char*>(get->Data()->Memory()), body.size()) == body);
}

struct BrokenAnswer {
  const char* name;
  bool resume;  // a stale 1000-byte copy stands under the final name and Resume is on
  std::function<void(const HttpRequest&, HttpResponseWriter&)> serve;
  uint32_t code;  // 0: any failure
};

class BrokenAnswerTest : public ResultOnDiskTest,
                         public ::testing::WithParamInterface<BrokenAnswer> {};

// Nothing partial, spliced or untrusted ever stands under the final name, and the job says it
// failed; an old file stays as it was.
TEST_P(BrokenAnswerTest, LeavesTheFinalNameAsItWasAndFails) {
  const BrokenAnswer& c = GetParam();
  const std::string old(1000, 'O');
  if (c.resume) {
    WriteFile(Final(), old);
    get->SetResume(true);
  }
  server.On("/f.bin", c.serve);
  RunAsync();
  EXPECT_EQ(Job().State(), DS_ERROR) << c.name;
  if (c.code != 0) {
    EXPECT_EQ(Job().dwError(), c.code) << c.name << ": " << fw::ToUtf8(Job().ErrorString());
  }
  if (c.resume) {
    EXPECT_TRUE(ReadFile(Final()) == old) << c.name;
  } else {
    EXPECT_FALSE(fs::exists(Final())) << c.name;
  }
}

const std::string kBody = BinaryBody(30000);

INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenAnswerTest,
    ::testing::Values(
        BrokenAnswer{"cut short", false,
                     [](const HttpRequest&, HttpResponseWriter& w) { w.DropAfter(kBody, 12000); },
                     0},
        BrokenAnswer{"two different lengths", false,
                     [](const HttpRequest&, HttpResponseWriter& w) {
                       w.Raw("HTTP/1.1 200 OK\r\nContent-Length: 15000\r\nContent-Length: 30000\r\n"
                             "Connection: close\r\n\r\n" + kBody.substr(0, 15000));
                     },
                     12152},
        BrokenAnswer{"partial answer from another byte", true,
                     [](const HttpRequest&, HttpResponseWriter& w) {
                       w.Status(206).Header("Content-Range", "bytes 0-29999/30000").Body(kBody);
                     },
                     12152},
        BrokenAnswer{"partial answer without its range", true,
                     [](const HttpRequest&, HttpResponseWriter& w) { w.Status(206).Body(kBody); },
                     12152},
        BrokenAnswer{"cut short while resuming", true,
                     [](const HttpRequest& r, HttpResponseWriter& w) {
                       w.Status(206)
                           .Header("Content-Range", "bytes 999-29999/30000")
                           .DropAfter(kBody.substr(999), 500);
                       (void)r;
                     },
                     0}),
    [](const ::testing::TestParamInfo<BrokenAnswer>& info) {
      std::string name = info.param.name;
      for (char& ch : name) if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

TEST_F(ResultOnDiskTest, StopMidBodyLeavesNoFinalFile) {
  const std::string body = BinaryBody(100000);
  server.On("/f.bin", [&](const HttpRequest&, HttpResponseWriter& w) {
    w.Raw("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
          body.substr(0, 20000));
    w.Hang();
  });
  ASSERT_TRUE(get->Process(false, true));
  ASSERT_TRUE(test::ServeUntil([&] {
    std::error_code ec;
    return fs::file_size(Part(), ec) == 20000 && !ec;
  }));
  get->Stop();
  get->Downloader()->WaitForEnd();
  EXPECT_NE(Job().dwError(), 0u);
  EXPECT_FALSE(fs::exists(Final()));
}

// A final name that cannot be replaced is a failure with its reason, not a success that kept
// the old contents.
TEST_F(ResultOnDiskTest, FinalNameThatCannotBeReplacedFails) {
  fs::create_directory(Final());
  WriteFile(Final() / "keep.txt", "kept");
  server.On("/f.bin", [](const HttpRequest&, HttpResponseWriter& w) { w.Body(kBody); });
  RunAsync();
  EXPECT_EQ(Job().State(), DS_ERROR);
  EXPECT_FALSE(Job().ErrorString().empty());
  EXPECT_TRUE(ReadFile(Final() / "keep.txt") == "kept");
}

// An interrupted run keeps its part file with the server's validator; the next run asks for the
// rest of that version only, and a server whose version changed sends it whole.
TEST_F(ResultOnDiskTest, ResumeContinuesAPartFileOnlyWithTheSameVersion) {
  const std::string v1 = BinaryBody(40000);
  std::string v2 = v1;
  v2[100] ^= 0x5A;
  std::atomic<int> version{1};
  std::atomic<bool> cut{true};
  server.On("/f.bin", [&](const HttpRequest& r, HttpResponseWriter& w) {
    const std::string& body = version == 1 ? v1 : v2;
    const std::string etag = version == 1 ? "\"v1\"" : "\"v2\"";
    w.Header("ETag", etag);
    if (cut.exchange(false)) {
      w.DropAfter(body, 16384 * 2);
      return;
    }
    const std::string ifRange = r.Header("If-Range");
    if (!ifRange.empty() && ifRange != etag) {
      w.Status(200).Body(body);
      return;
    }
    w.Ranged(r, body);
  });
  get->SetResume(true);
  RunAsync();
  ASSERT_EQ(Job().State(), DS_ERROR);
  ASSERT_FALSE(fs::exists(Final()));
  ASSERT_TRUE(fs::exists(Part()));
  const auto kept = fs::file_size(Part());
  ASSERT_GT(kept, 0u);

  // Same version: the rest is asked for and joined.
  RunAsync();
  EXPECT_EQ(server.LastRequest().Header("Range"), "bytes=" + std::to_string(kept) + "-");
  EXPECT_EQ(server.LastRequest().Header("If-Range"), "\"v1\"");
  EXPECT_EQ(Job().State(), DS_PROCESSED);
  EXPECT_TRUE(ReadFile(Final()) == v1);
  EXPECT_FALSE(fs::exists(Part()));

  // Another version after a cut: the whole new version, never a mix.
  fs::remove(Final());
  cut = true;
  RunAsync();
  ASSERT_TRUE(fs::exists(Part()));
  version = 2;
  RunAsync();
  EXPECT_EQ(Job().State(), DS_PROCESSED);
  EXPECT_TRUE(ReadFile(Final()) == v2);
  // The server goes before the bodies its handlers send, which live in this case.
  server.Stop();
}

// A stale plain file continues only when the server still has the version it was written from
// (If-Range with the file's date); otherwise it is replaced whole.
TEST_F(ResultOnDiskTest, StalePlainFileIsResumedOnlyForTheSameDate) {
  const std::string body = BinaryBody(5000);
  WriteFile(Final(), std::string(2000, 'S'));
  server.On("/f.bin", [&](const HttpRequest& r, HttpResponseWriter& w) {
    // The server's file is newer than any date the stale copy can have.
    if (!r.Header("If-Range").empty()) {
      w.Status(200).Header("Last-Modified", "Mon, 01 Jan 2035 00:00:00 GMT").Body(body);
      return;
    }
    w.Ranged(r, body);
  });
  get->SetResume(true);
  RunAsync();
  EXPECT_FALSE(server.LastRequest().Header("If-Range").empty());
  EXPECT_EQ(Job().State(), DS_PROCESSED);
  EXPECT_TRUE(ReadFile(Final()) == body);
  // The server goes before the bodies its handlers send, which live in this case.
  server.Stop();
}

// A transfer that fails for a passing reason is tried again after a growing wait, and what the
// failed attempt wrote is continued for the same version only. Other failures are final.
class RetryTest : public ResultOnDiskTest {
 protected:
  void SetUp() override {
    ResultOnDiskTest::SetUp();
    TDownloadItem::SetRetrySecondForTesting(1);
    TInternetOptions options;
    options.SetTries(3);
    get->SetInternetOptions(&options);
  }
  void TearDown() override {
    TDownloadItem::SetRetrySecondForTesting(1000);
    ResultOnDiskTest::TearDown();
  }
};

TEST_F(RetryTest, PassingFailuresAreTriedAgainAndTheCutBodyIsContinued) {
  const std::string body = BinaryBody(60000);
  std::atomic<int> calls{0};
  server.On("/f.bin", [&](const HttpRequest& r, HttpResponseWriter& w) {
    const int call = ++calls;
    if (call == 1) {
      w.Status(503).Header("Retry-After", "1").Body("busy");
    } else if (call == 2) {
      w.Header("ETag", "\"e1\"").DropAfter(body, 16384 * 2);
    } else {
      w.Header("ETag", "\"e1\"").Ranged(r, body);
    }
  });
  RunAsync();
  ASSERT_EQ(calls.load(), 3);
  EXPECT_EQ(Job().State(), DS_PROCESSED) << fw::ToUtf8(Job().ErrorString());
  EXPECT_TRUE(ReadFile(Final()) == body);
  const HttpRequest last = server.LastRequest();
  EXPECT_NE(last.Header("Range"), "bytes=0-");
  EXPECT_EQ(last.Header("If-Range"), "\"e1\"");
  // The job's own request fields are as the caller set them.
  EXPECT_EQ(Job().RangeStart(), 0);
}

TEST_F(RetryTest, FinalFailuresAndTheLastTryAreNotRepeated) {
  const struct {
    const char* Name;
    int Status;
    int Requests;
  } cases[] = {{"not found", 404, 1}, {"forbidden", 403, 1}, {"server error every time", 502, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    server.ClearRequests();
    server.On("/f.bin", [&](const HttpRequest&, HttpResponseWriter& w) { w.Status(c.Status).Body("no"); });
    RunAsync();
    EXPECT_EQ(Job().State(), DS_ERROR);
    EXPECT_EQ(server.Requests().size(), static_cast<size_t>(c.Requests));
    EXPECT_FALSE(fs::exists(Final()));
  }
}

TEST_F(RetryTest, StopDuringTheWaitEndsTheJobWithoutAnotherTry) {
  TDownloadItem::SetRetrySecondForTesting(60000);
  server.On("/f.bin", [](const HttpRequest&, HttpResponseWriter& w) { w.Status(503).Body("busy"); });
  ASSERT_TRUE(get->Process(false, true));
  ASSERT_TRUE(test::ServeUntil([&] { return server.Requests().size() >= 1; }));
  get->Stop();
  get->Downloader()->WaitForEnd();
  EXPECT_EQ(server.Requests().size(), 1u);
  EXPECT_FALSE(fs::exists(Final()));
}

// A copy longer than the server's file is another version: the 416 to its range is answered by
// asking for the whole file, which replaces it; the longer copy is never kept or continued.
TEST_F(ResultOnDiskTest, CopyLongerThanTheServersFileIsReplacedWhole) {
  const std::string body = BinaryBody(3000);
  WriteFile(Final(), std::string(5000, 'L'));
  server.On("/f.bin", [&](const HttpRequest& r, HttpResponseWriter& w) { w.Ranged(r, body); });
  get->SetResume(true);
  RunAsync();
  EXPECT_EQ(Job().State(), DS_PROCESSED) << fw::ToUtf8(Job().ErrorString());
  EXPECT_TRUE(ReadFile(Final()) == body);
  ASSERT_EQ(server.Requests().size(), 2u);
  EXPECT_EQ(server.Requests()[0].Header("Range"), "bytes=4999-");
  EXPECT_EQ(server.Requests()[1].Header("Range"), "bytes=0-");
}

// An FTP file resumed over an older copy: the transfer does not start at the copy's end, so the
// result is the server's file whole, never the old bytes followed by the new ones.
TEST_F(ResultOnDiskTest, FtpResumeNeverJoinsTwoVersions) {
  test::FtpTestServer ftp;
  ASSERT_TRUE(ftp.Ok()) << ftp.Error();
  const std::string body = BinaryBody(300000);
  ASSERT_TRUE(ftp.PutFile("f.bin", body));
  WriteFile(Final(), std::string(999, 'O'));
  get->SetURL(fw::FromUtf8(ftp.Url("/f.bin")));
  get->SetUserName(fw::FromUtf8(ftp.Settings().user));
  get->SetPassword(fw::FromUtf8(ftp.Settings().password));
  get->SetResume(true);
  RunAsync();
  EXPECT_EQ(Job().State(), DS_PROCESSED) << fw::ToUtf8(Job().ErrorString());
  EXPECT_EQ(fs::file_size(Final()), body.size());
  EXPECT_TRUE(ReadFile(Final()) == body);
}

// A destination the caller named is the result's exact name, a page's too.
TEST_F(ResultOnDiskTest, NamedDestinationIsExactForPages) {
  server.On("/f.bin", [](const HttpRequest&, HttpResponseWriter& w) {
    w.Status(200).Header("Content-Type", "text/html").Body("<html><body>hi</body></html>");
  });
  RunAsync();
  EXPECT_EQ(Job().State(), DS_PROCESSED);
  EXPECT_TRUE(fs::exists(Final()));
  EXPECT_FALSE(fs::exists(dir / "result.bin.htm"));
}

// An FTP file cut short continues where its part file ends (the server is asked to restart
// there) and is whole afterwards; the request of the second run starts at the part's size
// where the client can restart a file.
TEST_F(ResultOnDiskTest, FtpResumeContinuesAPartFileWithRest) {
  test::FtpTestServer ftp;
  ASSERT_TRUE(ftp.Ok()) << ftp.Error();
  const std::string body = BinaryBody(300000);
  ASSERT_TRUE(ftp.PutFile("f.bin", body));
  get->SetURL(fw::FromUtf8(ftp.Url("/f.bin")));
  get->SetUserName(fw::FromUtf8(ftp.Settings().user));
  get->SetPassword(fw::FromUtf8(ftp.Settings().password));
  get->SetResume(true);
  // A first run stopped at its first block of the body.
  struct StopAtFirstBlock {
    TWebHTTPGet* Get;
    void OnProgress(TWebHTTPGet*, TDownloadItem* Item) {
      if (!Item->HeaderLoaded() && Item->DataSize() > 0) Get->Stop();
    }
  } stopper{get.get()};
  get->SetOnProgress(TOnWebProgress::Of<&StopAtFirstBlock::OnProgress>(&stopper));
  RunAsync();
  get->SetOnProgress(TOnWebProgress());
  ASSERT_FALSE(fs::exists(Final()));
  ASSERT_TRUE(fs::exists(Part()));
  const auto kept = fs::file_size(Part());
  ASSERT_LT(kept, body.size());

  RunAsync();
  EXPECT_EQ(Job().State(), DS_PROCESSED) << fw::ToUtf8(Job().ErrorString());
#if !defined(_WIN32)
  // WinInet opens an FTP file without a restart, so there the second run writes it whole.
  EXPECT_EQ(Job().ResponseBody().RangeFirst, static_cast<int64_t>(kept));
#endif
  EXPECT_TRUE(ReadFile(Final()) == body);
  EXPECT_FALSE(fs::exists(Part()));
}

// A full disk or a file-size limit while the body arrives: the write fails with the system's
// reason and nothing stands under the final name. Run in a child so that the limit binds only
// there.
TEST(ResultFile, FileSizeLimitFailsTheWriteAndLeavesNoFinalFile) {
#if defined(_WIN32)
  GTEST_SKIP() << "a file-size limit (RLIMIT_FSIZE) for one child process is POSIX's; the full disk "
                  "case shows the refused write on Windows";
#else
  const fs::path dir = test::FreshTestDirectory("kal_result_limit");
  const fs::path final = dir / "big.bin";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{64 * 1024, 64 * 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    TResultFile file(fw::FromPath(final));
    if (!file.Begin(0, TResultValidator{})) _exit(10);
    const std::string block(16384, 'x');
    try {
      for (int i = 0; i < 16; ++i) file.WriteBuffer(block.data(), static_cast<int64_t>(block.size()));
    } catch (const fw::EWriteError& e) {
      const bool named = fw::ToUtf8(e.Message()).find("too large") != std::string::npos;
      file.Abandon(false);
      _exit(named ? 0 : 11);
    }
    _exit(12);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(fs::exists(final));
  EXPECT_FALSE(fs::exists(dir / "big.bin.part"));
  test::RemoveTree(dir);
#endif
}

#if defined(_WIN32)
// Under Wine a name of the Windows side can be a link to the host's /dev/full, which refuses every
// byte with "no space left on device", as a full disk does. Wine's own calls neither make such a
// link nor remove a device's entry, and report no attributes for it, so the host's shell makes and
// removes it and the case watches the folder's listing (Wine starts a host program but gives back
// no process to wait for). Outside Wine there is no such device to borrow.
class HostFullDevice {
 public:
  // Gone is set when the object ends: whether no link stands there any more.
  HostFullDevice(const fs::path& Link, bool& Gone) : FLink(Link), FGone(Gone) {
    FHostLink = test::HostPath(Link);
    if (FHostLink.empty()) return;
    FStarted = test::StartHostShell("ln -s /dev/full \"$0\"", {FHostLink});
    Made = FStarted && Listed(true);
  }
  ~HostFullDevice() {
    FGone = !FStarted || (test::StartHostShell("rm -f \"$0\"", {FHostLink}) && Listed(false));
    if (!FGone) ADD_FAILURE() << "the link to the full device stayed: " << FHostLink;
  }
  bool Made = false;

 private:
  // Waits until the folder's listing shows the link (or no longer does).
  bool Listed(bool Present) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      WIN32_FIND_DATAW found{};
      const HANDLE search = ::FindFirstFileW(FLink.wstring().c_str(), &found);
      if (search != INVALID_HANDLE_VALUE) ::FindClose(search);
      if ((search != INVALID_HANDLE_VALUE) == Present) return true;
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  fs::path FLink;
  bool& FGone;
  std::string FHostLink;
  bool FStarted = false;
};

// A disk that takes no byte while the body arrives: the write fails with the system's reason,
// counts nothing as written, and the result cannot be handed over under the final name.
void WriteOntoAFullDisk(const fs::path& Final) {
  TResultFile file(fw::FromPath(Final));
  ASSERT_TRUE(file.Begin(0, TResultValidator{})) << fw::ToUtf8(file.ErrorText());
  const std::string block(16384, 'x');
  fw::String reason;
  try {
    file.WriteBuffer(block.data(), static_cast<int64_t>(block.size()));
  } catch (const fw::EWriteError& e) {
    reason = e.Message();
  }
  EXPECT_EQ(fw::ToUtf8(reason), fw::ToUtf8(platform::SystemErrorText(platform::ERROR_DISK_FULL)));
  EXPECT_EQ(file.Written(), 0u);
  EXPECT_FALSE(file.Commit(static_cast<int64_t>(block.size()), 0));
  file.Abandon(false);
  EXPECT_FALSE(fs::exists(Final));
}

TEST(ResultFile, FullDiskFailsTheWriteAndLeavesNoFinalFile) {
  // A folder of this run alone, walked (to remove it) only once the link is gone: the C++
  // library's walk of a folder never gets past a device's entry under Wine, and a link that a
  // killed run left behind is in no later run's way.
  const fs::path dir =
      fs::temp_directory_path() /
      ("kal_result_full_" + std::to_string(::GetCurrentProcessId()) + "_" +
       std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  fs::create_directories(dir);
  bool borrowed = false, gone = false;
  {
    HostFullDevice full(dir / "big.bin.part", gone);
    borrowed = full.Made;
    if (borrowed) WriteOntoAFullDisk(dir / "big.bin");
  }
  if (gone) test::RemoveTree(dir);
  if (!borrowed) GTEST_SKIP() << "no full device to borrow: the host's /dev/full is reached only under Wine";
}
#endif

// A result whose bytes fall short of the announced length is not handed over.
TEST(ResultFile, CommitRefusesAShortResultAndKeepsThePartFile) {
  const fs::path dir = test::FreshTestDirectory("kal_result_short");
  TResultFile file(fw::FromPath(dir / "r.bin"));
  TResultValidator validator;
  validator.ETag = u"\"x\"";
  ASSERT_TRUE(file.Begin(0, validator));
  file.WriteBuffer("abc", 3);
  EXPECT_FALSE(file.Commit(10, 0));
  EXPECT_FALSE(fs::exists(dir / "r.bin"));
  file.Abandon(true);
  TResultValidator kept;
  int64_t size = 0;
  ASSERT_TRUE(TResultFile::ReadPart(fw::FromPath(dir / "r.bin"), kept, size));
  EXPECT_EQ(size, 3);
  EXPECT_TRUE(kept.ETag == u"\"x\"");
  test::RemoveTree(dir);
}

}  // namespace
}  // namespace kal
