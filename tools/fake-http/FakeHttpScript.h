#pragma once
// Reads the fake-http command's JSON script and sets the routes on a server. Used by main only.
// Thread: the caller's. Failure: a German message naming the route that is wrong.

#include <filesystem>
#include <string>

#include "base/Expected.h"
#include "fake-http/FakeHttpServer.h"

namespace tessora::fakehttp {

// Routes with the same method and path and "once" answer in turn before the standing one:
//   {"routes": [{"method": "GET", "path": "/a", "status": 200, "headers": {"X-A": "1"},
//                "body": "text" | "bodyFile": "rel/to/script", "contentLength": true,
//                "delayMs": 0, "dribble": {"bytes": 1, "intervalMs": 50}, "stallAfter": 10,
//                "resetAfter": 10, "ranges": true, "redirect": "/b", "once": false}]}
base::Expected<void, std::string> applyScript(const std::filesystem::path& script,
                                              FakeHttpServer& server);

}  // namespace tessora::fakehttp
