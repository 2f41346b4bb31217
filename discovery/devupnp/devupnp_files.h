#pragma once

// devupnp's files under the device root. The web root holds the description
// document and nothing else: it is all the UPnP library's web server serves.
namespace devupnp_files {
constexpr char kPid[] = "/tmp/devupnp.pid";
constexpr char kRecord[] = "/tmp/devupnp_record.txt";
constexpr char kWebRoot[] = "/var/upnp";
constexpr char kDocumentName[] = "nuvra.xml";
} // namespace devupnp_files
