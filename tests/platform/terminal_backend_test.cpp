/*
 * Runs forms through the terminal window backend and checks what it prints to stderr. The fixture
 * points stderr at a temporary file and stdin at /dev/null, installs the terminal backend, and in
 * TearDown puts back the previous backend and both descriptors. A modal dialog is printed as its
 * caption and label lines, and it returns its default button's result without waiting for input. A
 * progress form prints one line each time the bar's position changes, and its modal loop still
 * serves posted messages.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "framework/Forms.h"
#include "framework/TickCount.h"
#include "platform/windowing/WindowBackends.h"

using namespace kal::fw;

namespace {

// Runs the terminal backend with stdin from /dev/null and stderr into a file, as under a script.
class TerminalBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char path[] = "/tmp/kal_terminal_XXXXXX";
    const int out = mkstemp(path);
    ASSERT_GE(out, 0);
    FPath = path;
    // The original descriptors are duplicated so TearDown can put them back after the redirection.
    FSavedErr = dup(STDERR_FILENO);
    FSavedIn = dup(STDIN_FILENO);
    dup2(out, STDERR_FILENO);
    close(out);
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    close(null);
    // SetWindowBackend hands back the backend it replaces, which TearDown reinstates.
    FPrevious = SetWindowBackend(kal::platform::CreateTerminalBackend());
  }
  void TearDown() override {
    SetWindowBackend(std::move(FPrevious));
    dup2(FSavedErr, STDERR_FILENO);
    dup2(FSavedIn, STDIN_FILENO);
    close(FSavedErr);
    close(FSavedIn);
    unlink(FPath.c_str());
  }
  std::string Output() const {
    std::ifstream in(FPath, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  std::string FPath;
  int FSavedErr = -1;
  int FSavedIn = -1;
  std::unique_ptr<TWindowBackend> FPrevious;
};

TEST_F(TerminalBackendTest, DialogIsPrintedAndConfirmedWithoutWaitingWhenStdinIsNoTerminal) {
  TForm form(nullptr);
  form.SetCaption(u"Špatně");
  auto* label = new TLabel(&form);
  // The label's CRLF is expected to come out as a bare newline.
  label->SetCaption(u"Soubor se nepodařil stáhnout.\r\nDruhý řádek");
  auto* ok = new TButton(&form);
  ok->SetCaption(u"OK");
  ok->SetModalResult(mrOk);
  ok->SetDefault(true);
  EXPECT_EQ(form.ShowModal(), mrOk);
  const std::string out = Output();
  EXPECT_NE(out.find("== Špatně ==\nSoubor se nepodařil stáhnout.\nDruhý řádek\n"),
            std::string::npos)
      << out;
  // With stdin not a terminal, no prompt for Enter is printed.
  EXPECT_EQ(out.find("[Enter"), std::string::npos) << "no prompt when nobody can answer";
}

constexpr uint32_t kFinished = WM_USER + 22;

class ProgressForm : public TForm {
 public:
  explicit ProgressForm(TComponent* AOwner) : TForm(AOwner) {
    auto* title = new TLabel(this);
    title->SetCaption(u"Download:");
    File = new TLabel(this);
    File->SetAutoSize(false);
    Bar = new TProgressBar(this);
  }
  TLabel* File;
  TProgressBar* Bar;

 protected:
  // Only kFinished does anything here; every message returns 0.
  LRESULT WndProc(uint32_t Msg, WPARAM, LPARAM) override {
    if (Msg == kFinished) SetModalResult(mrOk);
    return 0;
  }
};

TEST_F(TerminalBackendTest, ProgressFormIsOneLinePerStepAndItsLoopServesMessages) {
  ProgressForm form(nullptr);
  form.File->SetCaption(u"f.exe from h");
  std::thread worker([&form] {
    // The delay lets ShowModal enter its loop before the message is posted from this other thread.
    Sleep(30);
    form.PostMessage(kFinished, 0, 0);
  });
  form.Bar->SetPosition(40);
  form.Bar->SetPosition(40);  // unchanged: no new line
  const TModalResult result = form.ShowModal();
  worker.join();
  EXPECT_EQ(result, mrOk);
  const std::string out = Output();
  // 40% of a 20-cell bar gives 8 '#' and 12 '-'; the title label is left out of the line.
  EXPECT_EQ(out, "[########------------]  40%  f.exe from h\n") << "titles are left out";

  form.Show();
  form.Bar->SetPosition(100);
  form.Hide();
  // Outside a modal loop, a position change still prints a line: 100% fills all 20 cells.
  EXPECT_NE(Output().find("[####################] 100%  f.exe from h\n"), std::string::npos);
}

}  // namespace
