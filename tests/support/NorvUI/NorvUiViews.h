#pragma once
// The design kit's views in the view catalogue: the gallery, the about view, the retry banner
// and the pages that show each component (text roles, banners, buttons, sheet frame, form
// section, badges, empty state, progress rows). Thread: main.

namespace tessora::test {

class ViewCatalogue;

void registerNorvUiViews(ViewCatalogue& catalogue);

}  // namespace tessora::test
