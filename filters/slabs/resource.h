// Resource ids of tiles.
#define IDD_ABOUT           16000
#define IDD_TILES           16001
#define IDC_TILE_COUNT      100
#define IDC_MAX_OFFSET      101
// The four fill ids must stay consecutive, in the fill enum's order: the dialog adds to this one.
#define IDC_FILL_BACKGROUND 200
#define IDC_FILL_FOREGROUND 201
#define IDC_FILL_INVERSE    202
#define IDC_FILL_UNALTERED  203
#define IDS_TITLE           1000
