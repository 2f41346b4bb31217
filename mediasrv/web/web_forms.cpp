#include "web_forms.h"

#include "audio_post_form.h"
#include "page_functions.h"
#include "ptz_forms.h"
#include "push_forms.h"

void webRegisterForms()
{
    websFormDefine("uploadconfigfile.cgi", UploadConfigFile);
    websFormDefine("audiopost.cgi", AudioPost_ADPCM);
    websFormDefine("mjpeg.cgi", MJPEGSession_Video);
    websFormDefine("pcmu.cgi", MJPEGSession_Audio);
    websFormDefine("setparam.cgi", web_setParam);
    websFormDefine("getparam.cgi", web_getParam);
    websFormDefine("getsectionsettings.cgi", web_getSectionSettings);
    websFormDefine("sys_config.ini", web_exportConfig);
    websFormDefine("getiostatus.cgi", web_getIOStatus);
    websFormDefine("getsnapshot.cgi", web_getSnapShot);
    websFormDefine("getsystemlog.cgi", web_exportSystemLog);
    websFormDefine("sendmail.cgi", web_SendMail);
    websFormDefine("getdiagnosis.cgi", web_getDiagnosis);
    websFormDefine("setfactorydefault.cgi", web_setFactoryDefault);
    websFormDefine("clearlog.cgi", web_ClearLog);
    websFormDefine("systeminfo.cgi", web_SystemInfo);
    websFormDefine("reboot.cgi", web_RebootDevice);
    websFormDefine("ddnsupdate.cgi", web_DDNSUpdate);
    websFormDefine("setdefaultsection.cgi", web_DefaultSection);
    websFormDefine("config.cgi", web_ConfigPage);
    webRegisterPageFunctions();
    webRegisterPtzForms();
    websFormDefine("uploadfirmwarefile.cgi", UploadFrimwareFile);
}
