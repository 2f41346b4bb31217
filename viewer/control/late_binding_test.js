// Drives the control through late binding, as a page's script does: run by
// viewer_control_wine_test with cscript. Arguments: the device's address,
// its web port, user, password and a host name to set. Wine's script host
// connects no events and cannot sleep, so the script polls ConnectStatus;
// its time limits only end a hung connection.
var args = WScript.Arguments;
var control = new ActiveXObject("LIVEVIEWX.LiveViewXCtrl.1");

function waitStatus(wanted, limitMs) {
    var start = new Date().getTime();
    while (new Date().getTime() - start < limitMs) {
        if (control.ConnectStatus == wanted)
            return true;
    }
    return false;
}

control.ServerIP = args(0);
control.HttpPort = args(1);
control.username = args(2);
control.password = args(3);
control.VideoProtocol = 2;
WScript.Echo("status before " + control.ConnectStatus);
WScript.Echo("connect " + control.Connect());
WScript.Echo("playing " + waitStatus(1, 60000));
control.HttpCommand("GET", args(0), "/kivo-cgi/setParam.cgi?camctrl_presetname02=" + args(4));
WScript.Echo("presets " + control.PreSetStr("", ""));
WScript.Echo("disconnect " + control.Disconnect());
WScript.Echo("closed " + waitStatus(2, 30000));
// The parameters asked with a wrong password are refused and those known
// stay: the stream starts, the device refuses its login, and it closes.
control.password = "wrong";
WScript.Echo("connect wrong password " + control.Connect());
WScript.Echo("closed after refusal " + waitStatus(2, 60000));
