#pragma once
// `laden`: brings the model table's files into the models folder one at a time, in table order,
// keeps what is present and verified, fetches the rest in up to three attempts (pauses of 2 s and
// 4 s), checks every fetched file's digest before it takes the file's place, rewrites
// geprueft.txt after each file and reports progress weighted by the table's sizes.
// Thread: the calling one blocks; a real transfer's progress arrives on the queue
// "software.ombrelon.tessora.ki.laden" and reaches the Reporter, whose lock orders it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "TessoraKI/KIError.h"
#include "TessoraKI/protocol/ModelFile.h"
#include "base/Expected.h"

namespace tessora::ki {

class Reporter;

// The environment variable that replaces the table's hub address (the tests' local hub).
inline constexpr std::string_view hubVariable = "TESSORA_KI_HUB";

struct DownloadServices {
    // One GET of `url` into the new file `target`, at most `maxBytes` of body, the running total
    // of this attempt to `onBytes`; success only for a final status of exactly 200.
    std::function<base::Expected<void, KIFailure>(const std::string& url,
                                                  const std::filesystem::path& target,
                                                  std::int64_t maxBytes,
                                                  const std::function<void(std::int64_t)>& onBytes)>
        get;
    // Waits between attempts.
    std::function<void(double seconds)> pause;
};

// libcurl through base::HttpClient (no cookies, cache or credentials; redirects only to https,
// or to plain http on the loopback test hub) and pauses on CLOCK_BOOTTIME.
DownloadServices realDownloadServices(const std::string& hub);

// The hub address in use: TESSORA_KI_HUB when set and not empty, else the table's. It must end
// in "/" and be https; plain http only for 127.0.0.1, ::1 and localhost.
base::Expected<std::string, KIFailure> hubAddress(const ModelTable& table);
bool hubAddressAllowed(std::string_view address);
bool isLoopbackHttp(std::string_view address);

// <hub><repo>/resolve/<revision>/<path>
std::string downloadAddress(const std::string& hub, const ModelFile& file);

// Up to three attempts of one download into `target`, the target removed before each.
base::Expected<void, KIFailure> fetch(const std::string& url, const std::filesystem::path& target,
                                      std::int64_t maxBytes,
                                      const std::function<void(std::int64_t)>& onBytes,
                                      DownloadServices& services);

// Every file of `files` present and verified in `ordner`, or the first error that ends the run.
// A table row without a digest or repository ends it before anything is fetched.
base::Expected<void, KIFailure> ladeAlle(const std::filesystem::path& ordner,
                                         const std::vector<ModelFile>& files, const std::string& hub,
                                         Reporter& reporter, DownloadServices& services);

}  // namespace tessora::ki
