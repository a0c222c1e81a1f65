// The settings-file chooser (see SettingsChooser.h).

#include "filters/alternatives/SettingsChooser.h"

// Fills one set of chooser options for both opening and saving, so the two uses differ in the
// caller's mode alone.
char* ChooseSettingsFile(HINSTANCE module, HWND owner, int16 mode)
{
    ChooserOptions options;
    options.mode = mode;
    options.defaultExtension = "KVR";
    options.systemTitle = true;
    options.wideMessages = true;
    options.openCheck = kOpenWarnReadOnly;
    return ChooseFile(module, owner, options);
}
