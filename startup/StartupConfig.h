// Where the bootstrapper fetches from, which web site its failure message names and which key
// signs the launcher. The build supplies the maker's values; the environment variables
// KALVENKA_BASE_URL, KALVENKA_SITE_HOST and KALVENKA_PUBLIC_KEY replace them at run time when set
// and not empty (the program still reads no command line).
// Both are read afresh at every call.
#pragma once

#include <string>

#include "framework/Text.h"

namespace kal {

// The base URL of the download server: plain HTTP, the server's root, always ending with "/" (one
// is added when the configured value lacks it, so the file name is never glued onto the host).
fw::String BaseURL();

// The host name of the maker's web site, as the failure message shows it.
fw::String SiteHost();

// The maker's public signing key (the base64 key line of its public key file); empty when the
// launcher is started without a signature check.
std::string PublicKey();

}  // namespace kal
