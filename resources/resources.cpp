#include <QtGlobal>

// Keeps the resource library non-empty; the pictures are compiled in from kelvarin.qrc.
void kelvarinResourcesAnchor() {}
