#pragma once
#include <string>

// The device announced through the UPnP library: SSDP advertisements and the
// description document served from webRoot (a host path) on the library's own
// HTTP port.

// 0, or the library's error of the step that failed (recorded; the library is
// finished again).
int upnp_NuvraDeviceStart(const char* address, unsigned short port, const char* documentName, const char* webRoot);
// Unregisters the device (byebye) and finishes the library: 0.
int upnp_NuvraDeviceStop();

// The address the device is announced on: that of the device's interface
// (netif::deviceInterface), which on the board holds the store's
// network/ipaddress and on a PC is the PC's; storeAddress while the interface
// has none.
std::string announcedAddress(const std::string& storeAddress);

// Writes the description document from the store into the web root: 0; -1 when
// cfgcore cannot be bound; -4 when the file cannot be created.
int upnp_NuvraDeviceWriteXML();
