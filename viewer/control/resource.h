#pragma once
// Resource identifiers of the control module.
#define IDS_LIVEVIEWX 1
#define IDS_LIVEVIEWX_PPG 2
#define IDD_ABOUTBOX_LIVEVIEWX 1
#define IDI_LIVEVIEWX 1
#define IDB_LIVEVIEWX 249
#define IDD_PROPPAGE_LIVEVIEWX 200
#define IDS_LIVEVIEWX_PPG_CAPTION 200
#define IDC_STATIC -1
