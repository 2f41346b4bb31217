#pragma once
// A PTZ driver package as a browser uploads it: a multipart body whose first
// part holds 32 lower-case hexadecimal characters of the shared object's MD5
// digest, a NUL, 80 unused bytes, then the shared object.
#include <string>

enum class PackageFault { None, NotMultipart, TooShort, DigestMismatch };

// The shared object of the body's first part, checked against its digest.
PackageFault unpackDriverPackage(const std::string& body, std::string& object);
