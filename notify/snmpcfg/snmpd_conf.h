#pragma once
#include <string>

// The store values the agent's configuration is written from.
struct SnmpSettings {
    std::string versions;       // "1" v1, v2c and v3; "2" v1 and v2c; "3" v3 only
    std::string readCommunity;  // snmp/rocomm
    std::string writeCommunity; // snmp/rwcomm
    std::string authType;       // snmp/adminauthtype: "1" none, "2" MD5, "3" SHA
    std::string privacy;        // snmp/enableadpvcy: "1" DES privacy
    std::string privacyPass;    // snmp/admindpvcy
    std::string adminPass;      // security/userpass01
    std::string hostName, location, contact;
};

// The agent's configuration file. Write access by community is given only for a
// write community that is set and differs from the read community; the v3 user
// "admin" exists only with authentication and a password.
std::string snmpdConf(const SnmpSettings& settings);
