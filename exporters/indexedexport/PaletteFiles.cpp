#include "exporters/indexedexport/PaletteFiles.h"
