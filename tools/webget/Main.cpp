// webget [options] URL...: the command-line front end of the web download component.
#include <iostream>
#include <string>
#include <vector>

#include "framework/MessageLoop.h"
#include "platform/console/Terminal.h"
#include "tools/webget/WebGetOptions.h"
#include "tools/webget/WebGetRun.h"

int main(int argc, char** argv) {
  kal::fw::SetMainThread();
  const std::vector<std::string> args(argv + 1, argv + argc);
  const kal::TWebGetCommand command = kal::ParseWebGetCommand(args);
  const int answered = kal::AnswerWithoutRun(command, std::cout, std::cerr);
  if (answered >= 0) return answered;
  const bool terminal = kal::ErrorOutputIsTerminal();
  const kal::TWebGetConsole console{std::cin, std::cout, std::cerr, terminal,
                                    terminal ? kal::TerminalColumns() : 80};
  return kal::RunWebGet(command.Options, console);
}
