// The main job: every built filter applied to a generated sample, the
// sample exported as GIF and written as Targa, and a contact sheet of all
// results labelled with each module's menu name and folder.
#pragma once

#include <string>

#include "hostapi/HostTypes.h"

// The contact sheet (index.png): cells kSheetColumns across, row by row; each
// cell a thumbnail of kSheetThumbWidth x kSheetThumbHeight (the image scaled
// to fit, centred) over a label band kSheetLabelHeight high, cells kSheetGap
// apart and from the border. Cell 0 is the sample, then the results in the
// order the job writes them, the GIF and the Targa read back last.
constexpr int32 kSheetColumns = 4;
constexpr int32 kSheetThumbWidth = 240, kSheetThumbHeight = 180;
constexpr int32 kSheetLabelHeight = 26;
constexpr int32 kSheetGap = 10;
constexpr int32 kSheetCellWidth = kSheetThumbWidth;
constexpr int32 kSheetCellHeight = kSheetThumbHeight + kSheetLabelHeight;

// The top-left corner of cell index's thumbnail on the sheet.
inline int32 SheetCellLeft(int32 index) { return kSheetGap + (index % kSheetColumns) * (kSheetCellWidth + kSheetGap); }
inline int32 SheetCellTop(int32 index) { return kSheetGap + (index / kSheetColumns) * (kSheetCellHeight + kSheetGap); }

// Writes sample.png, one result per filter entry, sample.gif, sample.tga
// (read back as sample-tga.png) and index.png into folder; 0 when every
// module ran.
int RunSampleJob(const std::string& folder, int32 width, int32 height);
