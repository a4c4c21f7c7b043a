#pragma once
// The update window's views in the view catalogue: the offer (UpdateOfferView) and the two
// notices (UpdateStatusView, "kind" upToDate or incompatible). Thread: main.

namespace tessora::test {

class ViewCatalogue;

void registerUpdateKitViews(ViewCatalogue& catalogue);

}  // namespace tessora::test
