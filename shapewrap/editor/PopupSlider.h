// The popup slider "TridiPSlideClass": a 116 by 19 popup under a field,
// never activated, that sets the field's camera value while the pointer
// drags its thumb.
#pragma once

#include <windows.h>

void RegisterPopupSliderClass();
void UnregisterPopupSliderClass();
void CreatePopupSlider(HWND mainWindow);
void DestroyPopupSlider();

void OpenPopupSlider(int which);   // SliderField
bool ClosePopupSlider();           // true when one was open
bool PopupSliderFilter(const MSG& message);
bool PopupSliderShown();
HWND PopupSliderWindow();
