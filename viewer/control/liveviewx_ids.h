#pragma once
// The control's identities: class, property page, type library and
// interfaces (the type library's from the generated header), ProgIDs and
// registration values.
#include "liveviewx_tlb.h"

#include <windows.h>

// {0bbd9bb1-b5a0-4d07-9780-7899530a9097}
DEFINE_GUID(CLSID_LiveViewXPropPage, 0x0bbd9bb1, 0xb5a0, 0x4d07, 0x97, 0x80, 0x78, 0x99, 0x53, 0x0a, 0x90, 0x97);

namespace liveviewx {

constexpr wchar_t kControlProgId[] = L"LIVEVIEWX.LiveViewXCtrl.1";
constexpr wchar_t kPropPageProgId[] = L"LIVEVIEWX.LiveViewXPropPage.1";
constexpr WORD kTypeLibMajor = 1, kTypeLibMinor = 1;
constexpr LCID kTypeLibLocale = 0x409;
// Recompose on resize, can't link inside, inside-out, activate when visible,
// set client site first.
constexpr DWORD kMiscStatus = 0x20191;
// Control version 1.1, as persisted.
constexpr DWORD kVersion = 0x00010001;

} // namespace liveviewx
