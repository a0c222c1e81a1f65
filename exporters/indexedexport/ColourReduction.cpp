#include "exporters/indexedexport/ColourReduction.h"
