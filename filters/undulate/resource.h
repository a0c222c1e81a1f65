/*
 * Numbers the filter's dialogs, controls and title string; the dialog code computes with these
 * ids, so fields, sliders and radio groups have to stay consecutive and in matching order.
 */
#pragma once
#define IDD_ABOUT              16000
#define IDD_WAVE               16001
#define IDC_GENERATORS         100
#define IDC_MIN_WAVELENGTH     101
#define IDC_MAX_WAVELENGTH     102
#define IDC_MIN_AMPLITUDE      103
#define IDC_MAX_AMPLITUDE      104
#define IDC_HORIZONTAL_SCALE   105
#define IDC_VERTICAL_SCALE     106
#define IDC_RANDOMIZE          200
#define IDC_WRAP               300
#define IDC_REPEAT_EDGE        301
#define IDC_PREVIEW            400
// Each edit's slider is its id + 401.
#define IDC_GENERATORS_SLIDER      501
#define IDC_MIN_WAVELENGTH_SLIDER  502
#define IDC_MAX_WAVELENGTH_SLIDER  503
#define IDC_MIN_AMPLITUDE_SLIDER   504
#define IDC_MAX_AMPLITUDE_SLIDER   505
#define IDC_HORIZONTAL_SLIDER      506
#define IDC_VERTICAL_SLIDER        507
// The wave type is computed as waveSine + (id - IDC_SINE), so sine stays first.
#define IDC_SINE               1000
#define IDC_TRIANGLE           1001
#define IDC_SQUARE             1002
#define IDS_TITLE              1000
