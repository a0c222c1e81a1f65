// What the lighting filter's units offer each other: the light model, the
// render engine and its tile walk (plain C++, built natively too), the
// dialog and the entry's host properties (Win32).
#pragma once

#include "render/lighting/LightSet.h"

// ---- light model (engine/LightModel.cpp) --------------------------------------

void ConstructLightSet(LightSet* set);   // constructor values; every light's owner set
void DestroyLights(LightSet* set);       // each light releases its caches
int32 CopyLightSet(LightSet* dest, const LightSet* src);
void ResetLightSet(LightSet* set);
bool AddLightAt(LightSet* set, int x, int y);              // false at 16 lights
bool DuplicateCurrentLight(LightSet* set, int x, int y);   // false at 16 lights
int DeleteCurrentLight(LightSet* set);                      // 0 with one light, else 1
void SetBumpHeight(LightSet* set, int16 level);
void SetWhiteIsHigh(LightSet* set, int32 whiteIsHigh);
void SetTextureChannel(LightSet* set, int16 channel);
void SetLightKind(Light* light, uint32 kind);   // store, invalidate, make a spot's axes perpendicular
void SetLightOn(Light* light, uint32 on);       // switching off releases the light's caches
void BuildCircleTable(LightSet* set);
bool AllocSampleCaches(LightSet* set, int width, int height, bool hasTexture);
void FreeSampleCaches(LightSet* set);
void InvalidateAll(LightSet* set);
void InvalidateLight(Light* light);
void MakeSpotPerpendicular(Light* light);
double VectorLength(int16 x, int16 y);
uint32 LightDrawingColour(const Light& light);   // Win32 colour value: R low byte, B high

// ---- tile walk (engine/TileWalk.cpp) ------------------------------------------
// The rectangles, planes and request fields the entry and the preview's
// texture fetch write into the filter record.

void FirstSourceTile(FilterRecord* record, LightSet* set);
void NextSourceTile(FilterRecord* record, LightSet* set);   // sets previewSourceComplete after the last
void FirstRenderTile(FilterRecord* record, LightSet* set);
void NextRenderTile(FilterRecord* record, LightSet* set);
// The final pass ends when NextRenderTile leaves empty rectangles after the
// last tile; RequestTextureTile then leaves them empty (it asks for nothing
// beyond the target), so the host ends the pass with the last colour tile.
// RenderTilesDone tells the entry the same.
bool RenderTilesDone(const FilterRecord* record);
void RequestTextureTile(FilterRecord* record, LightSet* set);
void RequestColorTile(FilterRecord* record, LightSet* set);
void RequestPreviewTexture(FilterRecord* record, LightSet* set);
void RestorePreviewRequest(FilterRecord* record, LightSet* set);

// ---- render engine (engine/*.cpp) ---------------------------------------------

void BuildRenderRecord(const LightSet* set, RenderRecord* record, bool previewMode);
// The render threads and their row buffers (one set each); -108 when a
// buffer cannot be had. Without a thread set the bands run on the calling
// thread with the set's own row buffers.
OSErr StartRenderThreads(LightSet* set);
void EndRenderThreads(LightSet* set);
// Heights of the delivered channel area (InAreaRect, InPixels, one byte per
// pixel) into the set's height buffer, which is NewPtr memory the set owns:
// grown when too small for the area's (rows - 2) x (columns - 2) cells and
// the one row more its row sums use.
OSErr BuildHeightGrid(FilterRecord* record, LightSet* set);   // 0, or 1 when the grid cannot be had
// InAreaRect of the colour planes (3 bytes a pixel) into OutPixels, in
// bands on the render threads; rows of any width, in pieces of 1024 samples.
void RenderTileFlat(FilterRecord* record, LightSet* set);
// The same over the grid built from the tile grown by 3 on every side; a grid
// that does not cover the tile gives the flat render.
void RenderTileBump(FilterRecord* record, LightSet* set);
OSErr RenderPreview(LightSet* set);        // -108 or 0
OSErr FetchPreviewTexture(LightSet* set);  // AdvanceStateProc's result, or 0
void CopySourceTile(FilterRecord* record, LightSet* set);
void CopyPlainPreview(LightSet* set);

// The preview's buffers (work area, preview source, texture, mask when the
// selection is separate) for the geometry already stored in the set; any
// failure releases what was taken and gives -108.
OSErr AllocatePreviewBuffers(LightSet* set, int workAreaWidth, int workAreaHeight);
void FreePreviewBuffers(LightSet* set);

// ---- dialog (Win32: Dialog.cpp and the work area, slider and style units) -------

int16 ShowAboutLighting(const AboutBoxRecord* about);
OSErr ProbeDialog(FilterRecord* record, LightSet* set);        // sizes the preview, takes its buffers
// A run without the dialog whose parameters lack the preview width or the
// work-area centre (PrvW, PrvX, PrvO) takes the dialog's for them.
bool HasPreviewGeometry(const LightSet* set);
OSErr TakeMissingPreviewGeometry(FilterRecord* record, LightSet* set);
OSErr RunLightingDialog(FilterRecord* record, LightSet* set);  // 0 OK, 1 Cancel, or an error

// ---- host properties (Entry) ----------------------------------------------------

// Fills the texture list (a combo box) with "None" and the host's channel
// names and selects entry 0; a property error stops it and is returned.
OSErr FillChannelList(void* dialog, int comboId, LightSet* set);
