// MirrorZoom is all in its header; this file gives moc and the QML type registration a home.
#include "NorvKamera/panel/MirrorZoom.h"
