// What the transfers of one process share: kept connections, DNS answers and TLS sessions.
//
// Connections: every connection handle borrows a multi handle from one process-wide pool and
// gives it back when it is released. A multi handle keeps the connections its transfers ended
// with, so the next connection handle that borrows it (the pool lends the most recently returned
// one first) finds a kept connection to the same server and skips the TCP and TLS handshakes.
// A multi is lent to one connection handle at a time and driven only by the thread that calls
// into that connection's requests, so a kept connection is never used by two threads at once;
// a queue run with N workers therefore opens at most N connections to one server. libcurl's
// shared connection cache is not used for this: it is not safe between concurrent threads.
//
// DNS answers and TLS sessions live in one share object for the whole process, with a lock per
// kind of data, so that a worker's first connection to a server reuses what another worker
// learnt.
//
// A transfer that is removed before its response has ended (a request closed mid-body, a close
// from another thread) makes libcurl close its connection instead of keeping it, so no later
// request can read what was left of an earlier response.
#pragma once

#include <curl/curl.h>

#include <memory>

#include "platform/internet/curl/CurlHandles.h"

namespace kal::platform::curlclient {

// A multi handle for a new connection handle: a kept one from the pool, or a new one. When the
// last owner lets go of it, it goes back to the pool (or is freed when the pool is full).
std::shared_ptr<TCurlMulti> BorrowMulti();

// Makes an easy handle use the process's shared DNS answers and TLS sessions.
void UseSharedCaches(CURL* easy);

}  // namespace kal::platform::curlclient
