#include "exporters/indexedexport/CaptionWalk.h"
