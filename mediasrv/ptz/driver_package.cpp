/*
 * Pulls the shared object out of an uploaded multipart body and vouches for it by its digest. The
 * first part is cut out by its boundary, then split by fixed offsets into digest, NUL, filler and
 * object. The object is handed over before the digest is compared, so only a result of None makes
 * it usable.
 */
#include "driver_package.h"

#include "md5.h"

namespace {

constexpr size_t kDigestText = 32;
constexpr size_t kPackageHead = kDigestText + 1 + 80; // digest, NUL, unused bytes

// The first part's content: after the boundary line and the part's headers, up
// to the next boundary.
bool firstPart(const std::string& body, std::string& part)
{
    size_t lineEnd = body.find("\r\n");
    if (lineEnd == std::string::npos || lineEnd < 3 || body.compare(0, 2, "--") != 0)
        return false;
    // For a first line "--XyZ" lineEnd is 5 and the delimiter becomes CR LF "--XyZ", so the line
    // break before the boundary stays out of the part.
    const std::string delimiter = "\r\n" + body.substr(0, lineEnd);
    size_t start = body.find("\r\n\r\n", lineEnd);
    if (start == std::string::npos)
        return false;
    start += 4;
    size_t end = body.find(delimiter, start);
    if (end == std::string::npos)
        return false;
    part = body.substr(start, end - start);
    return true;
}

bool lowerHex(const std::string& text)
{
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

} // namespace

PackageFault unpackDriverPackage(const std::string& body, std::string& object)
{
    std::string part;
    if (!firstPart(body, part))
        return PackageFault::NotMultipart;
    // The head is 32 + 1 + 80 = 113 bytes; a part of exactly 113 has no object and is refused too.
    if (part.size() <= kPackageHead)
        return PackageFault::TooShort;
    const std::string digest = part.substr(0, kDigestText);
    object = part.substr(kPackageHead);
    char computed[33];
    our_MD5Data(object.data(), int(object.size()), computed);
    if (part[kDigestText] != '\0' || !lowerHex(digest) || digest != computed)
        return PackageFault::DigestMismatch;
    return PackageFault::None;
}
