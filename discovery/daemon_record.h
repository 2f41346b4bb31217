#pragma once

// Appends a line of text to a daemon's error record (a device path), creating
// the file when it is missing. Failures are ignored: the record is a diagnosis aid.
void appendRecord(const char* devicePathOfRecord, const char* text);
