/*
 * Windows entry point that passes its instance handle on to EnrollMain.
 */
#include "enroll/RegApp.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) { return EnrollMain(instance); }
