// Image XObjects (Do), inline images (BI, ID, EI) and the page thumbnail's
// image, decoded into bands for the host. No Win32.
#pragma once

struct KeywordTable;
struct KGMColourServices;

// The host's colour services, for the references of calibrated images;
// null delivers them as device images through entry 39.
void SetImageColourServices(KGMColourServices* services);

void InstallImageOperators(KeywordTable* table);
