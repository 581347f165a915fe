// Turns webget's options into the settings of a web download component.
#pragma once

#include <string>

#include "tools/webget/WebGetOptions.h"

namespace kal {

class TWebHTTPGet;

// Takes the request settings and connection options of a web configuration file into Get, as a
// starting point that the command line then overrides. The file itself is only read. False with
// Error set when the file cannot be read.
bool LoadWebGetConfig(const fw::String& FileName, TWebHTTPGet& Get, std::string& Error);

// Sets everything the command line named on Get; what it did not name stays as it is.
void ApplyWebGetOptions(const TWebGetOptions& Options, TWebHTTPGet& Get);

}  // namespace kal
