#pragma once
// What the four upload programs share: their stop flags, read in place, and
// the attachment of a shared segment by key with the program's messages.
#include <initializer_list>
#include <vector>

namespace upload {

class StopFlags {
public:
    // Live values of section/key pairs; a missing key counts as "0".
    explicit StopFlags(std::initializer_list<std::pair<const char*, const char*>> keys);
    // True once any flag is not "0".
    bool raised() const;

private:
    std::vector<const char*> values_;
};

// Attaches segment key of size bytes; prints missing (no such segment) or
// attachFailed (cannot attach) and gives null. A null message prints nothing.
void* attachSegment(int key, int size, const char* missing, const char* attachFailed);

} // namespace upload
