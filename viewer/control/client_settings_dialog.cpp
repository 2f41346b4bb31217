/*
 * Shows two radio groups and a list box in a child window and carries their state to and from the
 * registry. Setup must run first: it reads the stored numbers, creates the controls and checks the
 * matching buttons. Clicks on the media and multicast buttons update the members at once, but Save
 * asks the controls again before writing, since the unicast button and the list are read only
 * there. When the window could not be created, Setup does nothing and Save returns false.
 */
#include "client_settings_dialog.h"

#include "registry_settings.h"

namespace {

constexpr wchar_t kClass[] = L"NuvraClientSettings";
constexpr const char* kRegistryPath = "Software\\Nuvra";
constexpr const char* kVideoOption = "clientsetting\\videooption";
constexpr const char* kProtocolOption = "clientsetting\\protocoloption";
constexpr const char* kDebugLevelValue = "clientsetting\\debuglevel";

// The media buttons must stay consecutive and in option order, because the option is the id minus
// kVideoAndAudio: 225 gives 0, 226 gives 1, 227 gives 2.
enum Id : int {
    kMediaGroup = 223,
    kProtocolGroup = 224,
    kVideoAndAudio = 225,
    kVideoOnly = 226,
    kAudioOnly = 227,
    kMulticastButton = 228,
    kProtocolList = 241,
    kUnicast = 242,
};

} // namespace

ClientSettingsDialog::ClientSettingsDialog(HINSTANCE module, HWND parent) : module_(module)
{
    WNDCLASSW c{};
    c.lpfnWndProc = Procedure;
    c.hInstance = module;
    c.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    c.hCursor = LoadCursor(nullptr, IDC_ARROW);
    c.lpszClassName = kClass;
    RegisterClassW(&c); // a second dialog finds the class registered
    // Created with no size; Setup moves it into place.
    window_ = CreateWindowExW(WS_EX_CONTROLPARENT, kClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, 0, 0,
                              parent, nullptr, module, this);
    // Messages sent during creation arrive before this pointer is stored, so Procedure finds null
    // and leaves them to the default handling.
    if (window_)
        SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

ClientSettingsDialog::~ClientSettingsDialog()
{
    // Destroying the window destroys its child controls too.
    if (window_)
        DestroyWindow(window_);
}

HWND ClientSettingsDialog::Child(int id, const wchar_t* cls, const wchar_t* text, DWORD style, int left, int top,
                                 int right, int bottom)
{
    // Lets Setup run again without making duplicates; an existing control is returned as it
    // stands.
    if (HWND existing = GetDlgItem(window_, id))
        return existing;
    // For a child window the menu argument carries the control id, which GetDlgItem looks up
    // later.
    HWND w = CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, left, top, right - left, bottom - top,
                             window_, reinterpret_cast<HMENU>(INT_PTR(id)), module_, nullptr);
    SendMessageW(w, WM_SETFONT, WPARAM(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
    return w;
}

void ClientSettingsDialog::Setup(const RECT& rect, uint16_t mediaKind)
{
    if (!window_)
        return;
    mediaKind_ = mediaKind;
    MoveWindow(window_, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, TRUE);
    {
        CRegistry registry(HKEY_CURRENT_USER, kRegistryPath);
        registry.Load();
        mediaOption_ = registry.ReadNumber(kVideoOption);
        protocolOption_ = registry.ReadNumber(kProtocolOption);
    }
    // Laid out in the dialog's own coordinates.
    const int l = 0, t = 0, r = rect.right - rect.left, h = (rect.bottom - rect.top) / 3;
    // h is a third of the height. At a height of 300 the media box spans 10 to 70 and the protocol
    // box 100 to 170.
    Child(kMediaGroup, L"BUTTON", L"Media Option", BS_GROUPBOX, l + 10, t + 10, r - 10, h - 30);
    const DWORD radio = BS_AUTORADIOBUTTON;
    // WS_GROUP starts a radio group that runs up to the next control with that style, so checking
    // a media button does not clear a protocol button. The doubled ampersand displays as one.
    Child(kVideoAndAudio, L"BUTTON", L"Video && Audio", radio | WS_GROUP | WS_TABSTOP, l + 20, t + 35, l + 120, t + 70);
    Child(kVideoOnly, L"BUTTON", L"Video Only", radio, l + 130, t + 35, l + 220, t + 70);
    Child(kAudioOnly, L"BUTTON", L"Audio Only", radio, l + 230, t + 35, l + 320, t + 70);
    // A stored value outside 0 to 2 falls back to video and audio.
    CheckRadioButton(window_, kVideoAndAudio, kAudioOnly,
                     kVideoAndAudio + (mediaOption_ >= 0 && mediaOption_ <= 2 ? mediaOption_ : 0));
    if (mediaKind == 2)
        return;
    Child(kProtocolGroup, L"BUTTON", L"Protocol Option", BS_GROUPBOX, l + 10, h, r - 10, 2 * h - 30);
    Child(kMulticastButton, L"BUTTON", L"Multicast", radio | WS_GROUP | WS_TABSTOP, l + 20, h + 30, l + 100, h + 70);
    Child(kUnicast, L"BUTTON", L"Unicast", radio, l + 110, h + 30, l + 180, h + 70);
    // The height of a drop-down combo box includes its opened list, hence 100 units for a one-line
    // control.
    HWND list = Child(kProtocolList, L"COMBOBOX", L"", CBS_DROPDOWNLIST | WS_VSCROLL | CBS_AUTOHSCROLL | WS_TABSTOP,
                      l + 190, h + 35, l + 280, h + 135);
    // Filled only while empty, so a repeated Setup does not add the items twice.
    if (SendMessageW(list, CB_GETCOUNT, 0, 0) == 0)
        for (const wchar_t* item : {L"UDP", L"TCP", L"HTTP"})
            SendMessageW(list, CB_ADDSTRING, 0, LPARAM(item));
    const bool multicast = protocolOption_ == kMulticast;
    CheckRadioButton(window_, kMulticastButton, kUnicast, multicast ? kMulticastButton : kUnicast);
    // List positions equal the registry values 0 to 2. A stored 2 selects Unicast with HTTP; 3
    // selects Multicast and leaves the list on UDP; 7 gives Unicast with UDP.
    SendMessageW(list, CB_SETCURSEL, multicast || protocolOption_ < 0 || protocolOption_ > 2 ? 0 : protocolOption_, 0);
}

bool ClientSettingsDialog::Save()
{
    if (!window_)
        return false;
    // If no button is checked, the value already held is written back.
    for (int id : {kVideoAndAudio, kVideoOnly, kAudioOnly})
        if (IsDlgButtonChecked(window_, id) == BST_CHECKED)
            mediaOption_ = id - kVideoAndAudio;
    CRegistry registry(HKEY_CURRENT_USER, kRegistryPath);
    registry.Load();
    registry.WriteNumber(kVideoOption, mediaOption_);
    // For media kind 2 the protocol and debug values are left unwritten.
    if (mediaKind_ != 2) {
        if (IsDlgButtonChecked(window_, kUnicast) == BST_CHECKED) {
            const LRESULT chosen = SendDlgItemMessageW(window_, kProtocolList, CB_GETCURSEL, 0, 0);
            // CB_ERR means the list has no selection, which is saved as UDP.
            protocolOption_ = chosen == CB_ERR ? 0 : int(chosen);
        } else if (IsDlgButtonChecked(window_, kMulticastButton) == BST_CHECKED) {
            protocolOption_ = kMulticast;
        }
        registry.WriteNumber(kProtocolOption, protocolOption_);
        registry.WriteNumber(kDebugLevelValue, kDebugLevel);
    }
    return registry.Save();
}

LRESULT CALLBACK ClientSettingsDialog::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* self = reinterpret_cast<ClientSettingsDialog*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // Only button clicks are taken here; other notifications, such as those of the list, go to the
    // default procedure.
    if (message == WM_COMMAND && self && HIWORD(wParam) == BN_CLICKED) {
        const int id = LOWORD(wParam);
        if (id >= kVideoAndAudio && id <= kAudioOnly)
            self->mediaOption_ = id - kVideoAndAudio;
        else if (id == kMulticastButton)
            self->protocolOption_ = kMulticast;
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}
