/*
 * Publishes the device through the UPnP library and prepares the document it serves. The document
 * has to be in the web root first; start then initialises the library, points its web server at
 * that folder, registers the device under the document's URL and advertises it. The handle kept
 * here links start to stop, where -1 means that no device is registered.
 */
#include "upnp_device.h"

#include "description_document.h"
#include "devupnp_files.h"

#include "daemon_record.h"
#include "device_root.h"
#include "netif.h"
#include "store_loader.h"

#include <upnp.h>

#include <cstdio>
#include <string>
#include <sys/stat.h>

namespace {

UpnpDevice_Handle deviceHandle = -1;

// The library's device callback: the basic device has no services, so every event is ignored.
int upnp_NuvraDeviceCallbackEventHandler(Upnp_EventType, const void*, void*) { return 0; }

// The format must hold %s and then %d when text is given, and %d alone when text is null; a line
// over 255 characters is cut.
void record(const char* format, const char* text, int code)
{
    char line[256];
    if (text != nullptr)
        std::snprintf(line, sizeof line, format, text, code);
    else
        std::snprintf(line, sizeof line, format, code);
    appendRecord(devupnp_files::kRecord, line);
}

int failed(const char* format, const char* text, int code)
{
    record(format, text, code);
    UpnpFinish();
    return code;
}

} // namespace

std::string announcedAddress(const std::string& storeAddress)
{
    const std::string own = netif::ipv4Address(netif::deviceInterface().c_str());
    return own.empty() ? storeAddress : own;
}

int upnp_NuvraDeviceWriteXML()
{
    DescriptionValues values;
    {
        // The binding ends with this block, before the file is written.
        StoreBinding store;
        if (!store.bound())
            return -1;
        values.modelName = store.value("system", "modelname");
        values.ipAddress = announcedAddress(store.value("network", "ipaddress"));
        values.macAddress = store.value("system", "macaddress");
        values.description = store.value("system", "description");
        values.serialNumber = store.value("system", "serialnumber");
        values.httpPort = store.value("http", "httpport");
    }
    const std::string folder = devicePath(devupnp_files::kWebRoot);
    // The result is not checked because the folder may already exist; if it is truly absent, fopen
    // fails below.
    mkdir(folder.c_str(), 0755);
    const std::string path = folder + "/" + devupnp_files::kDocumentName;
    FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr)
        return -4;
    const std::string document = descriptionDocument(values);
    bool ok = std::fwrite(document.data(), 1, document.size(), file) == document.size();
    // fclose stands first in the condition so that the file is closed even after a short write.
    // Its own failure counts too, as buffered data may reach the file only then.
    ok = std::fclose(file) == 0 && ok;
    return ok ? 0 : -4;
}

int upnp_NuvraDeviceStart(const char* address, unsigned short port, const char* documentName, const char* webRoot)
{
    int rc = UpnpInit(address, port);
    if (rc != UPNP_E_SUCCESS) {
        record("UPNP : UpnpInit Error %d\n", nullptr, rc);
        UpnpFinish();
        return rc;
    }
    // Built only after UpnpInit, because with port 0 the real port is not known earlier.
    char url[200];
    std::snprintf(url, sizeof url, "http://%s:%u/%s", UpnpGetServerIpAddress(), unsigned(UpnpGetServerPort()),
                  documentName);
    rc = UpnpSetWebServerRootDir(webRoot);
    if (rc != UPNP_E_SUCCESS)
        return failed("UPNP : UpnpSetWebServerRootDir Error %s: %d\n", webRoot, rc);
    rc = UpnpRegisterRootDevice(url, upnp_NuvraDeviceCallbackEventHandler, &deviceHandle, &deviceHandle);
    if (rc != UPNP_E_SUCCESS)
        return failed("UPNP : UpnpRegisterRootDevice Error %d\n", nullptr, rc);
    rc = UpnpSendAdvertisement(deviceHandle, 0);
    if (rc != UPNP_E_SUCCESS)
        return failed("UPNP : UpnpSendAdvertisement Error %d\n", nullptr, rc);
    std::printf("devupnp: description at %s\n", url);
    std::fflush(stdout);
    return 0;
}

int upnp_NuvraDeviceStop()
{
    std::printf("upnp_NuvraDeviceStop---1\n");
    if (deviceHandle != -1)
        UpnpUnRegisterRootDevice(deviceHandle);
    deviceHandle = -1;
    std::printf("upnp_NuvraDeviceStop---2\n");
    UpnpFinish();
    std::printf("upnp_NuvraDeviceStop---3\n");
    std::fflush(stdout);
    return 0;
}
