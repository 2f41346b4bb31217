#pragma once
// Store keys whose values are secrets (passwords, SNMP communities): never sent
// to a browser, never printed; an empty value posted for one means "unchanged".

bool isSecretKey(const char* section, const char* key);
