// The editor's windows as the commands see them: keys, palette buttons,
// views, the panel, the end of the editor and the options dialog.
#pragma once

void InstallCommandHost();
void RemoveCommandHost();

constexpr int kOptionsDialogId = 149;
