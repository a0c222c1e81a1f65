// String ids of the skeleton's own messages, in every kit filter's resources
// (kits/skeleton/SkeletonStrings.rc).
#pragma once

#define IDS_TARGET_TOO_LARGE 19010
