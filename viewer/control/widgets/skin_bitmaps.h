// The bitmap resources of the audio strip's skinned widgets: their ids and
// sizes. Read by the resource script, the code and the generator that draws
// them (make_skin_bitmaps.cpp), so plain defines.
#pragma once

// Microphone check box: normal, pressed, hover, disabled, window shape.
#define IDB_MIC_NORMAL 216
#define IDB_MIC_PRESSED 212
#define IDB_MIC_HOVER 215
#define IDB_MIC_DISABLED 207
#define IDB_MIC_MASK 211
// Mute check box: the same five.
#define IDB_MUTE_NORMAL 241
#define IDB_MUTE_PRESSED 236
#define IDB_MUTE_HOVER 237
#define IDB_MUTE_DISABLED 235
#define IDB_MUTE_MASK 238
// Volume slider: the thumb (three cells: normal, hover, pressed) and the
// channel after and before the thumb.
#define IDB_SLIDER_THUMB 244
#define IDB_SLIDER_REST 245
#define IDB_SLIDER_FILL 246

#define SKIN_BUTTON_WIDTH 32
#define SKIN_BUTTON_HEIGHT 24
#define SKIN_THUMB_CELL_WIDTH 6
#define SKIN_THUMB_CELL_HEIGHT 12
#define SKIN_THUMB_CELLS 3
#define SKIN_CHANNEL_WIDTH 100
#define SKIN_CHANNEL_HEIGHT 15
