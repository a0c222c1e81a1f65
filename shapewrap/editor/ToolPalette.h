// The tool palette "TridiToolbarClass": a narrow child of the editor with
// one 24 by 20 button per tool, and its tooltip window "TridiTipClass".
#pragma once

#include <windows.h>

#include <stdint.h>

void RegisterToolPaletteClasses();
void UnregisterToolPaletteClasses();
void CreateToolPalette(HWND mainWindow);
void DestroyToolPalette();
void UpdateToolPalette(uint32_t bits);

// Any slot but -1 is taken as 0: one palette serves both modes.
void ShowPalette(int32_t slot);
void SetToolEnabled(int32_t id, bool on);
void SetToolPressed(int32_t id, bool on);
bool IsToolEnabled(int32_t id);
bool IsToolPressed(int32_t id);

HWND ToolPaletteWindow();
HWND TooltipWindow();
const char* TooltipText();   // of the last tip shown
// Client rectangle of the button with the id (false when it has none).
bool ToolButtonRect(int32_t id, RECT& rect);

constexpr uint32_t kTooltipTimer = 4661;
