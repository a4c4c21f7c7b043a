#pragma once
// Cloud generation of background pictures over its client. Owned by the application model.
// Thread: main.
// Least layer until the backgrounds issue: it keeps its client and sends nothing; creating it
// logs that cloud pictures are not available yet.

#include "NorvKamera/backgrounds/CloudImageClient.h"

namespace tessora {

class CloudImageModel {
public:
    explicit CloudImageModel(CloudImageClient client);

    const CloudImageClient& client() const { return m_client; }

private:
    CloudImageClient m_client;
};

}  // namespace tessora
