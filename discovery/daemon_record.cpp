/*
 * Opens, appends to and closes the record on each call, so no descriptor is kept open between two
 * records.
 */
#include "daemon_record.h"

#include "device_root.h"

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

void appendRecord(const char* devicePathOfRecord, const char* text)
{
    int fd = open(devicePath(devicePathOfRecord).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0700);
    if (fd < 0)
        return;
    ssize_t ignored = write(fd, text, std::strlen(text));
    (void)ignored;
    close(fd);
}
