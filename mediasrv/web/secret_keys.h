#pragma once
// Store keys whose values are secrets (passwords, SNMP communities): never sent
// to a browser, never printed; an empty value posted for one means "unchanged"
// (but for the first user's password, where it switches access control off).

bool isSecretKey(const char* section, const char* key);
